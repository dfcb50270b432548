// The settings loader behind ovsGetSnmpCommunity, for tests: they read a
// file of their own instead of the install directory's.
#pragma once

// Reads the settings from path, replacing what an earlier read found; the
// install directory's file is not read after it.
void settingsLoadFrom(const char* path);
