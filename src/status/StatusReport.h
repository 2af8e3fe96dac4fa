#pragma once

#include <string>
#include <string_view>

#include "status/RunStatus.h"

// The run's status as it is served and shown, from a snapshot:
//
//   GET /health   JSON {"healthy": bool, "problems": [...]}: 200 when healthy, else 503
//   GET /status   the whole status as JSON
//   GET /metrics  the Prometheus text format (version 0.0.4)
//   GET /         one HTML page that refreshes itself, with nothing from outside
//
// HEAD is answered as GET; other methods 405, other paths 404.
struct TStatusAnswer {
  int Status = 200;
  std::string ContentType;
  std::string Body;
};
TStatusAnswer AnswerStatusRequest(std::string_view method, std::string_view path,
                                  const TRunStatusSnapshot& status);

std::string StatusJson(const TRunStatusSnapshot& status);
std::string HealthJson(const TRunStatusSnapshot& status);
std::string StatusMetrics(const TRunStatusSnapshot& status);
std::string StatusPage(const TRunStatusSnapshot& status);

// The window's status bar, in the windows' language: the port served, each encoder's
// state, the FIAS link when it is enabled, today's cards.
std::string StatusBarText(const TRunStatusSnapshot& status);

// A few lines for a terminal, from the JSON of /status; throws std::invalid_argument
// when the text is no such JSON.
std::string StatusSummary(std::string_view statusJson);
