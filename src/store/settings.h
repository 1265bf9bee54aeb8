#pragma once

#include <QString>

namespace rs::store {

// Where the database lives and how it is opened. The defaults are the department's installed values;
// a settings file and the environment may change them (see README).
struct StoreSettings {
    QString databasePath;
    QString password; // never shown, logged or put on a command line

    // Reads, in this order: defaults (ct.iou beside the program), the settings file
    // (REPORTSTATION_CONFIG, else reportstation.ini beside the program), then REPORTSTATION_DB for the path.
    static StoreSettings load();
    // The settings file that load() reads.
    static QString settingsFilePath();
    static QString defaultPassword();
};

} // namespace rs::store
