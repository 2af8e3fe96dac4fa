/*
 * Builds one run status through its event calls, takes a snapshot and checks each rendering of it:
 * JSON, HTTP answers, HTML page, metrics text, status bar and text summary. The tests share no
 * objects, since each calls BusyRun for a snapshot of its own. The clock is a local variable, so
 * times and durations can be compared exactly. The summary is made from the JSON text rather than
 * from the snapshot.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "status/StatusReport.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// A run with two encoders (one failed its last card, one busy), FIAS down and a
// refused peer.
TRunStatusSnapshot BusyRun() {
  // The status reads this variable by reference, so it is declared first and outlives the status.
  DateTime now = *MakeDateTime(2027, 1, 4, 10, 0, 0);
  TRunStatus status("1.0.0", "/var/lib/doorlock-interface", [&] { return now; });
  TEncoderStatus& first = status.AddEncoder("A");
  // The quote and angle brackets show how each output escapes a name: HTML entities in the page, a
  // backslash before the quote in the metrics, nothing in the status bar.
  TEncoderStatus& second = status.AddEncoder("B\"<x>");
  first.PortOpened("COM1", true, "");
  first.OperationStarted("makecard", "0101");
  first.OperationEnded(false, "写卡失败, r=-3 <&>");
  second.PortOpened("COM2", true, "");
  second.OperationStarted("readcard", "");
  status.ServerListening(4001);
  status.ConnectionRefused();
  status.FiasState(TFiasLinkState::Down);
  status.FiasRecord("KR", -2);
  status.DatabaseOpened(true, "");
  // Moves the clock after the last event: readcard began at 10:00:00 and is still running, so its
  // seconds and the uptime are both 7, while the failure and the link loss keep 10:00:00.
  now += 7s;
  return status.Snapshot();
}

TEST(StatusReport, JsonHoldsTheFieldsThatChanged) {
  const json status = json::parse(StatusJson(BusyRun()));
  EXPECT_EQ(status["healthy"], false);
  // The whole array is compared, so the failed card and the refused connection must not count as
  // problems.
  EXPECT_EQ(status["problems"], json::array({"FIAS link down"}));
  EXPECT_EQ(status["encoders"][0]["lastFailure"]["room"], "0101");
  EXPECT_EQ(status["encoders"][0]["lastFailure"]["text"], "写卡失败, r=-3 <&>");
  EXPECT_EQ(status["encoders"][1]["state"], "busy");
  EXPECT_EQ(status["encoders"][1]["running"]["seconds"], 7);
  EXPECT_EQ(status["fias"]["downSince"], "2027-01-04 10:00:00");
  EXPECT_EQ(status["fias"]["clockDifferenceSeconds"], -2);
  EXPECT_EQ(status["server"]["refusals"], 1);
  EXPECT_EQ(status["cardsToday"]["failed"], 1);
  EXPECT_EQ(status["uptimeSeconds"], 7);
}

TEST(StatusReport, RoutesAnswerWithTheirStatusAndType) {
  const TRunStatusSnapshot run = BusyRun();
  struct Case {
    const char* method;
    const char* path;
    int status;
    const char* type;
  };
  // The same unhealthy run gives 503 on /health but 200 on /status. POST is refused on a path that
  // GET serves, so 405 comes from the method, not the path.
  for (const Case& c : {Case{"GET", "/health", 503, "application/json"},
                        Case{"HEAD", "/status", 200, "application/json"},
                        Case{"GET", "/metrics", 200, "text/plain; version=0.0.4; charset=utf-8"},
                        Case{"GET", "/", 200, "text/html; charset=utf-8"},
                        Case{"GET", "/nothing", 404, "text/plain; charset=utf-8"},
                        Case{"POST", "/", 405, "text/plain; charset=utf-8"}}) {
    const TStatusAnswer answer = AnswerStatusRequest(c.method, c.path, run);
    EXPECT_EQ(answer.Status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(answer.ContentType, c.type) << c.method << " " << c.path;
  }
  const json health = json::parse(AnswerStatusRequest("GET", "/health", run).Body);
  EXPECT_EQ(health["problems"], json::array({"FIAS link down"}));
}

TEST(StatusReport, PageEscapesTextAndRefreshesItselfWithoutScripts) {
  const std::string page = StatusPage(BusyRun());
  EXPECT_NE(page.find("<meta http-equiv=\"refresh\" content=\"5\">"), std::string::npos);
  EXPECT_NE(page.find("r=-3 &lt;&amp;&gt;"), std::string::npos);
  EXPECT_NE(page.find("B&quot;&lt;x&gt;"), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("http://"), std::string::npos);
  EXPECT_EQ(page.find("https://"), std::string::npos);
}

TEST(StatusReport, MetricsPassPromtool) {
  const std::string metrics = StatusMetrics(BusyRun());
  EXPECT_NE(metrics.find("doorlock_cards_today{result=\"failed\"} 1\n"), std::string::npos);
  // The encoder label is the position counted from 1; the name goes into key_coder.
  EXPECT_NE(metrics.find("doorlock_encoder_operation_running_seconds{encoder=\"2\","
                         "key_coder=\"B\\\"<x>\"} 7\n"),
            std::string::npos);
  EXPECT_NE(metrics.find("doorlock_fias_linked 0\n"), std::string::npos);
#ifdef _WIN32
  GTEST_SKIP() << "promtool checks the metrics in the Linux build";
#else
  TempDir dir;
  const auto file = dir / "metrics.txt";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before promtool reads it.
  std::ofstream(file, std::ios::binary) << metrics;
  // Error output joins the pipe, so promtool's complaints appear in the failure message.
  const std::string command = "promtool check metrics < '" + file.string() + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char chunk[256];
  while (std::fgets(chunk, sizeof chunk, pipe) != nullptr)
    output += chunk;
  const int status = pclose(pipe);
  // pclose gives a wait status with the exit code in its high byte; the shell exits with 127 when
  // it can't find a command.
  ASSERT_NE(status, 127 << 8) << "promtool (Debian's prometheus) is missing: bash scripts/setup.sh";
  EXPECT_EQ(status, 0) << output;
  // Exit code 0 is not enough: anything printed fails the test too.
  EXPECT_EQ(output, "");
#endif
}

TEST(StatusReport, StatusBarShowsPortEncodersLinkAndTodaysCards) {
  EXPECT_EQ(StatusBarText(BusyRun()),
            "端口 4001  |  编码器A: 就绪  |  编码器B\"<x>: 正在操作  |  FIAS: 已断开  |  "
            "今日发卡 0，失败 1，注销 0");
  // With no FIAS event the bar has no FIAS part, and an encoder with an empty name is shown by its
  // number.
  TRunStatus idle("1.0.0", "/run");
  idle.AddEncoder("").PortOpened("COM1", false, "串口打开失败 r=-1");
  EXPECT_EQ(StatusBarText(idle.Snapshot()),
            "未监听  |  编码器1: 串口未打开  |  今日发卡 0，失败 0，注销 0");
}

TEST(StatusReport, SummaryIsAFewLinesFromTheJson) {
  const std::string summary = StatusSummary(StatusJson(BusyRun()));
  EXPECT_NE(summary.find("NOT healthy"), std::string::npos);
  EXPECT_NE(summary.find("  problem: FIAS link down\n"), std::string::npos);
  EXPECT_NE(summary.find("encoder A: ready, port COM1, host restarts 0, last failure "
                         "2027-01-04 10:00:00 makecard: 写卡失败, r=-3 <&>"),
            std::string::npos);
  EXPECT_NE(summary.find("  FIAS: down since 2027-01-04 10:00:00\n"), std::string::npos);
  EXPECT_NE(summary.find("  cards today: 0 cut, 1 failed, 0 erased\n"), std::string::npos);
  EXPECT_THROW(StatusSummary("not json"), std::invalid_argument);
  // Valid JSON without the expected fields must raise the same type as unparsable text; the JSON
  // library's own exceptions don't derive from std::invalid_argument, so letting one through would
  // fail here.
  EXPECT_THROW(StatusSummary("{}"), std::invalid_argument);
}

}  // namespace
