# add_module_test(NAME SOURCES a.cpp b.cpp LIBS rs_x rs_y [BOTH_ENGINES | POSTGRESQL_ONLY] [WORKSTATION_ROLE]
#                 [PRINT_SERVER])
# Builds one Qt Test program and registers it with CTest, on the offscreen platform.
# BOTH_ENGINES registers it twice: NAME on the embedded engine and NAME_postgresql on a throw-away PostgreSQL
# cluster (RS_TEST_ENGINE=postgresql); POSTGRESQL_ONLY registers only the second. CTest starts the cluster before
# the first test that needs it and stops it after the last one, also when tests fail.
# WORKSTATION_ROLE registers NAME_workstation as well: on the cluster, with the program logged in as a workstations'
# role that holds only the rights reportstation-admin grant gives (RS_TEST_PG_ROLE=workstation).
# PACS gives the test a throw-away Orthanc (scripts/pacs-server), found through RS_TEST_PACS_STATE, which it can halt
# and resume with the script named by RS_TEST_PACS_SCRIPT.
# PRINT_SERVER gives the test a throw-away CUPS print server (scripts/cups-server) in the same way: the test finds
# it through RS_TEST_CUPS_STATE, and can halt and resume it with the script named by RS_TEST_CUPS_SCRIPT.
option(RS_TEST_POSTGRESQL "Run the database tests on PostgreSQL too (needs the postgresql package)" ON)
set(RS_TEST_PG_CONFIG ${CMAKE_BINARY_DIR}/pg-test-cluster.ini)

# A throw-away server that CTest starts before the first test that needs it and stops after the last one, also when
# tests fail: `script start STATE` and `script stop STATE`, as fixture NAME (tests name it in FIXTURES_REQUIRED).
function(add_server_fixture name script state)
    get_property(defined GLOBAL PROPERTY RS_FIXTURE_${name})
    if(defined)
        return()
    endif()
    set_property(GLOBAL PROPERTY RS_FIXTURE_${name} ON)
    add_test(NAME ${name}_start COMMAND ${PROJECT_SOURCE_DIR}/scripts/${script} start ${state})
    add_test(NAME ${name}_stop COMMAND ${PROJECT_SOURCE_DIR}/scripts/${script} stop ${state})
    set_tests_properties(${name}_start PROPERTIES FIXTURES_SETUP ${name} TIMEOUT 120)
    set_tests_properties(${name}_stop PROPERTIES FIXTURES_CLEANUP ${name} TIMEOUT 120)
endfunction()
function(add_postgresql_cluster_fixture)
    add_server_fixture(pg_cluster pg-cluster ${RS_TEST_PG_CONFIG})
endfunction()

set(RS_TEST_CUPS_STATE ${CMAKE_BINARY_DIR}/cups-test-server.ini)
function(add_print_server_fixture)
    add_server_fixture(cups_server cups-server ${RS_TEST_CUPS_STATE})
endfunction()

set(RS_TEST_PACS_STATE ${CMAKE_BINARY_DIR}/pacs-test-server.ini)
function(add_pacs_fixture)
    add_server_fixture(pacs_server pacs-server ${RS_TEST_PACS_STATE})
endfunction()

function(add_module_test name)
    cmake_parse_arguments(T "BOTH_ENGINES;POSTGRESQL_ONLY;WORKSTATION_ROLE;PRINT_SERVER;PACS" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} Qt6::Test)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    # The machine's own settings files (the user's, the system's) never reach a test, and the administrator's log of
    # a test's programs goes into the build folder, never the user's own.
    set(env "QT_QPA_PLATFORM=offscreen;LANG=C.UTF-8;TZ=UTC;XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/test-config-home;REPORTSTATION_SYSTEM_CONFIG=${CMAKE_BINARY_DIR}/test-system-settings.ini;XDG_STATE_HOME=${CMAKE_BINARY_DIR}/test-state")
    if(T_PACS)
        # One PACS for the tests that need it, which take turns (they halt and resume it).
        add_pacs_fixture()
        list(APPEND env "RS_TEST_PACS_STATE=${RS_TEST_PACS_STATE}"
             "RS_TEST_PACS_SCRIPT=${PROJECT_SOURCE_DIR}/scripts/pacs-server")
    endif()
    if(NOT T_POSTGRESQL_ONLY)
        add_test(NAME ${name} COMMAND ${name})
        set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 600)
        if(T_PRINT_SERVER)
            add_print_server_fixture()
            set(cups "RS_TEST_CUPS_STATE=${RS_TEST_CUPS_STATE}")
            list(APPEND cups "RS_TEST_CUPS_SCRIPT=${PROJECT_SOURCE_DIR}/scripts/cups-server")
            set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env};${cups}"
                FIXTURES_REQUIRED cups_server RESOURCE_LOCK cups_server)
        endif()
    endif()
    if(RS_TEST_POSTGRESQL AND (T_BOTH_ENGINES OR T_POSTGRESQL_ONLY))
        add_postgresql_cluster_fixture()
        add_test(NAME ${name}_postgresql COMMAND ${name})
        set_tests_properties(${name}_postgresql PROPERTIES
            ENVIRONMENT "${env};RS_TEST_ENGINE=postgresql;RS_TEST_PG_CONFIG=${RS_TEST_PG_CONFIG}"
            FIXTURES_REQUIRED pg_cluster TIMEOUT 600)
    endif()
    if(RS_TEST_POSTGRESQL AND T_WORKSTATION_ROLE)
        add_postgresql_cluster_fixture()
        add_test(NAME ${name}_workstation COMMAND ${name})
        set_tests_properties(${name}_workstation PROPERTIES
            ENVIRONMENT
            "${env};RS_TEST_ENGINE=postgresql;RS_TEST_PG_CONFIG=${RS_TEST_PG_CONFIG};RS_TEST_PG_ROLE=workstation"
            FIXTURES_REQUIRED pg_cluster TIMEOUT 600)
    endif()
    if(T_PACS)
        foreach(test ${name} ${name}_postgresql ${name}_workstation)
            if(TEST ${test})
                set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED pacs_server)
                set_property(TEST ${test} APPEND PROPERTY RESOURCE_LOCK pacs_server)
            endif()
        endforeach()
    endif()
endfunction()
