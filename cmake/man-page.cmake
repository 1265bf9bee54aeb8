# Puts the commands of reportstation-admin (its --man output, from the tool's one command table) and the version
# into the manual page's template.
#   cmake -DTEMPLATE=... -DCOMMANDS=... -DOUTPUT=... -DVERSION=... -P man-page.cmake
file(READ ${TEMPLATE} page)
file(READ ${COMMANDS} commands)
string(STRIP "${commands}" commands)
if(commands STREQUAL "")
    message(FATAL_ERROR "reportstation-admin --man printed no commands")
endif()
string(REPLACE "@ADMIN_COMMANDS@" "${commands}" page "${page}")
string(REPLACE "@PROJECT_VERSION@" "${VERSION}" page "${page}")
file(WRITE ${OUTPUT} "${page}")
