#pragma once

#include <string>

// The service manager's parts that only Windows has (ServiceManagerWindows.cpp).

// Writes `text` (UTF-8) as the error entry of a failed start to the Application event
// log under the event source `source` (registered by InstallService, whose message
// file then shows it; without it the entry is written all the same). False when the
// system refused it.
bool ReportServiceStartFailure(const std::string& source, const std::string& text);
