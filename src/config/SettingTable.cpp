#include "config/SettingTable.h"

#include <algorithm>
#include <array>

#include "platform/AsciiText.h"

namespace {

using T = TSettingType;
using W = TSettingWriter;
using E = TSettingEffect;

constexpr std::int32_t kMaxInteger = 2147483647;

// One entry per key, section by section. The meanings are read by administrators in the
// example file: plain words, ASCII only (the file is GBK).
constexpr std::array kSettings = std::to_array<TSetting>({
    // [SysOption]
    {.Section = "SysOption",
     .Key = "Password",
     .Type = T::Secret,
     .Meaning = "the administrator password, stored as a salted hash; missing: the build's "
                "default password. Changed only in the desktop program's password dialog",
     .Writer = W::Program},
    {.Section = "SysOption",
     .Key = "DoorlockPortNo",
     .Type = T::Integer,
     .Refused = true,
     .Default = "8886",
     .Low = 1,
     .High = 65535,
     .Meaning = "the TCP port of the door-lock requests (the PMS connects to it)"},
    {.Section = "SysOption",
     .Key = "HandPortNo",
     .Type = T::Integer,
     .Refused = true,
     .Default = "8886",
     .Low = 1,
     .High = 65535,
     .Meaning = "the TCP port of the hand-tag interface kind"},
    {.Section = "SysOption",
     .Key = "PolicePortNo",
     .Type = T::Integer,
     .Refused = true,
     .Default = "8885",
     .Low = 1,
     .High = 65535,
     .Meaning = "the TCP port of the police interface kind"},
    {.Section = "SysOption",
     .Key = "MemberPortNo",
     .Type = T::Integer,
     .Refused = true,
     .Default = "8883",
     .Low = 1,
     .High = 65535,
     .Meaning = "the TCP port of the member-card interface kind"},
    {.Section = "SysOption",
     .Key = "ScanPortNo",
     .Type = T::Integer,
     .Default = "8881",
     .Low = 0,
     .High = 65535,
     .Meaning = "kept and written back; nothing reads it"},
    {.Section = "SysOption",
     .Key = "WriteLog",
     .Type = T::Boolean,
     .Default = "1",
     .Meaning = "0: no log file lines at all"},
    // [DoorlockOption]
    {.Section = "DoorlockOption",
     .Key = "PortName",
     .Type = T::PortName,
     .Default = "COM1",
     .Meaning = "the encoder's port: COM1 to COM8 are the port indexes 0 to 7 handed to the "
                "encoder library, on Linux as on Windows (what an index opens is the library's "
                "choice); any other name: the port does not open",
     .Writer = W::OptionsDialog},
    {.Section = "DoorlockOption",
     .Key = "HotelID",
     .Type = T::Text,
     .Meaning = "the hotel identity written onto every card; the encoder refuses cards of "
                "another",
     .Writer = W::OptionsDialog},
    {.Section = "DoorlockOption",
     .Key = "LLock",
     .Type = T::Boolean,
     .Default = "0",
     .Meaning = "1: cards may open a dead-locked door",
     .Writer = W::OptionsDialog},
    {.Section = "DoorlockOption",
     .Key = "CurrentCardNo",
     .Type = T::Integer,
     .Default = "1",
     .Meaning = "the last card number handed out; saved before each card is written. Never set "
                "it back: the start-up moves it ahead of the newest issue record",
     .Writer = W::Program},
    {.Section = "DoorlockOption",
     .Key = "DelayMinutes",
     .Type = T::Integer,
     .Default = "0",
     .Meaning = "minutes by which a card's start is moved earlier"},
    {.Section = "DoorlockOption",
     .Key = "DelayMinutes2",
     .Type = T::Integer,
     .Default = "0",
     .Meaning = "minutes by which a card's end (the check-out time) is moved later"},
    {.Section = "DoorlockOption",
     .Key = "UseNativeDoorlockDb",
     .Type = T::Boolean,
     .Default = "0",
     .Meaning = "1: copies of a room's card start when its first card did (the local "
                "database's T_Room)"},
    {.Section = "DoorlockOption",
     .Key = "SaveDoorlockRecord",
     .Type = T::Boolean,
     .Default = "0",
     .Meaning = "1: one T_IssueCardRecord row per card issue; FIAS needs it to erase and read "
                "back only a room's own cards"},
    {.Section = "DoorlockOption",
     .Key = "AutoReadDoorCard",
     .Type = T::Boolean,
     .Default = "0",
     .Meaning = "kept and written back; nothing reads it"},
    {.Section = "DoorlockOption",
     .Key = "PmsServer",
     .Type = T::Text,
     .Default = "127.0.0.1",
     .Meaning = "kept and written back; nothing reads it"},
    {.Section = "DoorlockOption",
     .Key = "PmsServerPort",
     .Type = T::Integer,
     .Default = "9873",
     .Low = 0,
     .High = 65535,
     .Meaning = "kept and written back; nothing reads it"},
    // [Server]
    {.Section = "Server",
     .Key = "ListenAddress",
     .Type = T::Address,
     .Meaning = "the one local address the server listens on; empty: every local IPv4 "
                "address. 127.0.0.1 when the PMS runs on this machine"},
    {.Section = "Server",
     .Key = "AllowedClients",
     .Type = T::AddressList,
     .Meaning = "who may connect, e.g. 192.168.1.20, 10.0.0.0/24, ::1; empty: anyone. Set it "
                "whenever the server listens beyond this machine"},
    {.Section = "Server",
     .Key = "MaxConnections",
     .Type = T::Integer,
     .Refused = true,
     .Default = "0",
     .Low = 0,
     .High = kMaxInteger,
     .Meaning = "connections taken at once; 0: as many as the open-file limit allows"},
    {.Section = "Server",
     .Key = "MaxConnectionsPerClient",
     .Type = T::Integer,
     .Refused = true,
     .Default = "0",
     .Low = 0,
     .High = kMaxInteger,
     .Meaning = "connections from one address; 0: a quarter of MaxConnections"},
    // [Log]
    {.Section = "Log",
     .Key = "KeepDays",
     .Type = T::Integer,
     .Default = "0",
     .Low = 0,
     .High = kMaxInteger,
     .Meaning = "the service removes its log files older than this many days; 0 keeps all"},
    // [Database]
    {.Section = "Database",
     .Key = "Connection",
     .Type = T::Text,
     .Meaning = "a SOCI connection string: sqlite3://db=/path/Client.db or postgresql://host=... "
                "dbname=... user=... (never a password: that goes in ~/.pgpass); empty: "
                "Client.db in the data folder"},
    // [Encoder]
    {.Section = "Encoder",
     .Key = "CallTimeoutSeconds",
     .Type = T::Integer,
     .Default = "60",
     .Low = 0,
     .High = kMaxInteger,
     .Meaning = "how long one call of the encoder library may take before its host is ended "
                "and the call fails; 0 waits for ever",
     .Effect = E::AtEveryCall},
    // [Fias]
    {.Section = "Fias",
     .Key = "Enabled",
     .Type = T::Integer,
     .Default = "0",
     .Low = 0,
     .High = 1,
     .Meaning = "1: link to the PMS's FIAS interface program; the other [Fias] keys count only "
                "then",
     .CheckedByLoader = true},
    {.Section = "Fias",
     .Key = "Host",
     .Type = T::Text,
     .Meaning = "the address of the PMS's interface program (required when enabled)",
     .CheckedByLoader = true},
    {.Section = "Fias",
     .Key = "Port",
     .Type = T::Integer,
     .Low = 1,
     .High = 65535,
     .Meaning = "its port (required when enabled)",
     .CheckedByLoader = true},
    {.Section = "Fias",
     .Key = "RetrySeconds",
     .Type = T::Integer,
     .Default = "5",
     .Low = 1,
     .High = 3600,
     .Meaning = "the wait between connection attempts",
     .CheckedByLoader = true},
    {.Section = "Fias",
     .Key = "LinkTimeoutSeconds",
     .Type = T::Integer,
     .Default = "30",
     .Low = 1,
     .High = 3600,
     .Meaning = "how long the PMS's LA may take after a link start or an alive check",
     .CheckedByLoader = true},
    {.Section = "Fias",
     .Key = "AliveMinutes",
     .Type = T::Integer,
     .Default = "5",
     .Low = 1,
     .High = 1440,
     .Meaning = "how often an LS checks the link",
     .CheckedByLoader = true},
    {.Section = "Fias",
     .Key = "CodePage",
     .Type = T::Choice,
     .Default = "GBK",
     .Choices = "GBK|UTF-8",
     .Meaning = "the records' code page on the link",
     .CheckedByLoader = true},
    {.Section = "Fias",
     .Key = "KeyCoder",
     .Type = T::Text,
     .Default = "1",
     .Meaning = "the key coder (KC) of the first encoder, that of [DoorlockOption]; at most 8 "
                "characters",
     .CheckedByLoader = true},
    {.Section = "Fias",
     .Key = "DepartureTime",
     .Type = T::Clock,
     .Default = "12:00",
     .Meaning = "a card's end on its departure day when a request has no DT",
     .CheckedByLoader = true},
    {.Section = "Fias",
     .Key = "ArrivalTime",
     .Type = T::Clock,
     .Default = "00:00",
     .Meaning = "when a card cut ahead (GA after today) starts opening on its arrival day",
     .CheckedByLoader = true},
    {.Section = "Fias",
     .Key = "DayUseTime",
     .Type = T::Clock,
     .Default = "23:59",
     .Meaning = "a key for a departure today whose time has passed opens until this time today",
     .CheckedByLoader = true},
    {.Section = "Fias",
     .Key = "KeptAnswerSeconds",
     .Type = T::Integer,
     .Default = "120",
     .Low = 1,
     .High = 86400,
     .Meaning = "how long an answer kept while the link is down may still be sent",
     .CheckedByLoader = true},
    {.Section = "Fias",
     .Key = "KeyDelete",
     .Type = T::Choice,
     .Default = "Erase",
     .Choices = "Erase|Acknowledge",
     .Meaning = "Erase: KD erases the card when it is the room's; Acknowledge: KD is answered "
                "OK without touching the encoder",
     .CheckedByLoader = true},
    {.Section = "Fias",
     .Key = "ClockToleranceMinutes",
     .Type = T::Integer,
     .Default = "5",
     .Low = 0,
     .High = 1440,
     .Meaning = "how far the PMS's clock (DA and TI of its LS and LA) may be from ours before "
                "the log says so, once a connection; cards are cut by our clock",
     .CheckedByLoader = true},
    {.Section = "Fias",
     .Key = "AuthKey",
     .Type = T::Secret,
     .Meaning = "the connection authentication key as handed over to IFC8 "
                "(FidCrypt0S|<Base64 of 16 bytes>); the LD then carries RT and CG. Empty: "
                "no authentication. Never logged or shown",
     .CheckedByLoader = true},
    {.Section = "Fias",
     .Key = "RoomDigits",
     .Type = T::Integer,
     .Default = "0",
     .Low = 0,
     .High = 6,
     .Meaning = "the rule for rooms [FiasRooms] does not list (0: none): a number of digits "
                "only, longer than RoomDigits, is floor and room",
     .CheckedByLoader = true},
    {.Section = "Fias",
     .Key = "FloorDigits",
     .Type = T::Integer,
     .Default = "2",
     .Low = 1,
     .High = 6,
     .Meaning = "the rule's floor digits: the room code is FloorDigits + RoomDigits digits, "
                "padded with leading zeros",
     .CheckedByLoader = true},
    {.Section = "Fias",
     .Key = "Building",
     .Type = T::Text,
     .Meaning = "the rule's building code",
     .CheckedByLoader = true},
    // [FiasRooms]
    {.Section = "FiasRooms",
     .Key = "*",
     .Type = T::Text,
     .Meaning = "<PMS room number>=<building>,<floor>,<room>: the lock's codes of a room, e.g. "
                "1012=01,10,12; no two rooms may share a room code",
     .CheckedByLoader = true},
    // [Encoder2], [Encoder3], ...
    {.Section = "EncoderN",
     .Key = "KeyCoder",
     .Type = T::Text,
     .Meaning = "a further encoder's key coder (KC), not another encoder's",
     .CheckedByLoader = true},
    {.Section = "EncoderN",
     .Key = "PortName",
     .Type = T::PortName,
     .Meaning = "its port, COM1 to COM8, not another encoder's",
     .CheckedByLoader = true},
    {.Section = "EncoderN",
     .Key = "Library",
     .Type = T::Text,
     .Meaning = "its encoder library, a file name beside the first one's; empty: the same "
                "library",
     .CheckedByLoader = true},
    // [Status]
    {.Section = "Status",
     .Key = "Port",
     .Type = T::Integer,
     .Refused = true,
     .Default = "0",
     .Low = 0,
     .High = 65535,
     .Meaning = "the port of the status page, /health, /status and /metrics (never the request "
                "port); 0: not served"},
    {.Section = "Status",
     .Key = "ListenAddress",
     .Type = T::Address,
     .Default = "127.0.0.1",
     .Meaning = "the one local address the status is served on"},
    {.Section = "Status",
     .Key = "AllowedClients",
     .Type = T::AddressList,
     .Meaning = "who may ask for the status, as [Server] AllowedClients; empty: anyone who "
                "reaches ListenAddress"},
    {.Section = "Status",
     .Key = "LinkDownAlertMinutes",
     .Type = T::Integer,
     .Refused = true,
     .Default = "5",
     .Low = 0,
     .High = 1440,
     .Meaning = "how long the FIAS link may be down before it is alerted (log, standard error, "
                "Windows event log); 0: as soon as it is down"},
    // [Opera]
    {.Section = "Opera",
     .Key = "Enabled",
     .Type = T::Boolean,
     .Refused = true,
     .Default = "0",
     .Meaning = "serve OPERA Cloud's roomKeysOutbound endpoint",
     .CheckedByLoader = true},
    {.Section = "Opera",
     .Key = "Address",
     .Type = T::Address,
     .Meaning = "the one local address the endpoint listens on; empty: every address. Plain "
                "HTTP (no Certificate) only on a loopback address, behind a reverse proxy",
     .CheckedByLoader = true},
    {.Section = "Opera",
     .Key = "Port",
     .Type = T::Integer,
     .Refused = true,
     .Default = "8443",
     .Low = 1,
     .High = 65535,
     .Meaning = "the endpoint's port",
     .CheckedByLoader = true},
    {.Section = "Opera",
     .Key = "Certificate",
     .Type = T::Text,
     .Meaning = "the PEM file of the TLS certificate with its chain, relative to the run folder",
     .CheckedByLoader = true},
    {.Section = "Opera",
     .Key = "PrivateKey",
     .Type = T::Text,
     .Meaning = "the PEM file of the certificate's key, relative to the run folder",
     .CheckedByLoader = true},
    {.Section = "Opera",
     .Key = "HotelId",
     .Type = T::Text,
     .Meaning = "OPERA's hotel code; a call for another code is 404",
     .CheckedByLoader = true},
    {.Section = "Opera",
     .Key = "BearerToken",
     .Type = T::Secret,
     .Meaning = "the bearer token entered in OPERA's outbound configuration; the start "
                "replaces it by BearerTokenHash",
     .CheckedByLoader = true},
    {.Section = "Opera",
     .Key = "BearerTokenHash",
     .Type = T::Secret,
     .Meaning = "the bearer token's hash, written by the program",
     .Writer = W::Program,
     .CheckedByLoader = true},
    {.Section = "Opera",
     .Key = "AppKey",
     .Type = T::Secret,
     .Meaning = "the x-app-key entered in OPERA's outbound configuration; the start replaces "
                "it by AppKeyHash",
     .CheckedByLoader = true},
    {.Section = "Opera",
     .Key = "AppKeyHash",
     .Type = T::Secret,
     .Meaning = "the x-app-key's hash, written by the program",
     .Writer = W::Program,
     .CheckedByLoader = true},
    {.Section = "Opera",
     .Key = "AllowedClients",
     .Type = T::AddressList,
     .Meaning = "who may call the endpoint, as [Server] AllowedClients",
     .CheckedByLoader = true},
    {.Section = "Opera",
     .Key = "TimeZone",
     .Type = T::Text,
     .Meaning = "the hotel's IANA time zone (e.g. Asia/Shanghai); empty: the machine's",
     .CheckedByLoader = true},
    {.Section = "Opera",
     .Key = "AnswerSeconds",
     .Type = T::Integer,
     .Refused = true,
     .Default = "15",
     .Low = 1,
     .High = 60,
     .Meaning = "how long a call may wait for its encoder before it is answered BY (and its "
                "card never cut); OPERA waits about 20",
     .CheckedByLoader = true},
    {.Section = "Opera",
     .Key = "ExtraAccess",
     .Type = T::Choice,
     .Refused = true,
     .Default = "Refuse",
     .Choices = "Refuse|Ignore",
     .Meaning = "a call asking for additional rooms or access areas, which one room code "
                "cannot carry: refused (UR), or cut for the guest room alone",
     .CheckedByLoader = true},
    {.Section = "Opera",
     .Key = "MaxBodyBytes",
     .Type = T::Integer,
     .Refused = true,
     .Default = "65536",
     .Low = 1024,
     .High = 1048576,
     .Meaning = "the largest body taken (413 beyond)",
     .CheckedByLoader = true},
    {.Section = "Opera",
     .Key = "MaxConnections",
     .Type = T::Integer,
     .Refused = true,
     .Default = "16",
     .Low = 1,
     .High = 1024,
     .Meaning = "connections taken at once",
     .CheckedByLoader = true},
    {.Section = "Opera",
     .Key = "RequestSeconds",
     .Type = T::Integer,
     .Refused = true,
     .Default = "10",
     .Low = 1,
     .High = 300,
     .Meaning = "how long a call may take to arrive whole",
     .CheckedByLoader = true},
});

// The words of an entry joined into lines of at most `width` characters, each line
// starting with `prefix`.
std::string Wrapped(std::string_view text, std::string_view prefix, std::size_t width) {
  std::string out, line(prefix);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos)
      end = text.size();
    const std::string_view word = text.substr(start, end - start);
    if (line.size() > prefix.size() && line.size() + 1 + word.size() > width) {
      out += line + "\n";
      line = prefix;
    }
    if (line.size() > prefix.size())
      line += ' ';
    line += word;
    start = end + 1;
  }
  return out + line + "\n";
}

// A table cell's text: no HTML tag read into "<room>".
std::string MarkdownCell(std::string_view text) {
  std::string cell;
  for (const char c : text)
    cell += c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
  return cell;
}

std::string SectionTitle(std::string_view section) {
  return section == "EncoderN" ? "Encoder2" : std::string(section);
}

}  // namespace

std::span<const TSetting> SettingTable() {
  return kSettings;
}

bool SettingSectionMatches(std::string_view pattern, std::string_view section) {
  if (pattern != "EncoderN")
    return SameTextIgnoringCase(pattern, section);
  constexpr std::string_view kPrefix = "Encoder";
  if (section.size() <= kPrefix.size() ||
      !SameTextIgnoringCase(section.substr(0, kPrefix.size()), kPrefix))
    return false;
  const std::string_view digits = section.substr(kPrefix.size());
  if (digits.size() > 3 || digits.front() == '0' ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  return digits != "1";
}

const TSetting* FindSetting(std::string_view section, std::string_view key) {
  for (const TSetting& setting : kSettings)
    if (SettingSectionMatches(setting.Section, section) &&
        (setting.Key == "*" || SameTextIgnoringCase(setting.Key, key)))
      return &setting;
  return nullptr;
}

std::string_view SettingTypeText(const TSetting& setting) {
  switch (setting.Type) {
    case T::Integer:
      return "integer";
    case T::Boolean:
      return "0 or 1";
    case T::Text:
      return "text";
    case T::Secret:
      return "secret text";
    case T::PortName:
      return "port name";
    case T::Clock:
      return "time HH:MM";
    case T::Choice:
      return "choice";
    case T::Address:
      return "address";
    case T::AddressList:
      return "address list";
  }
  return "text";
}

std::string_view SettingWriterText(TSettingWriter writer) {
  switch (writer) {
    case W::Administrator:
      return "the administrator";
    case W::OptionsDialog:
      return "the options dialog";
    case W::Program:
      return "the program";
  }
  return "the administrator";
}

std::string_view SettingEffectText(TSettingEffect effect) {
  return effect == E::AtEveryCall ? "at once (read at every call)" : "at the next start";
}

std::string SettingRangeText(const TSetting& setting) {
  switch (setting.Type) {
    case T::Integer:
      if (setting.Low == 0 && setting.High == 0)
        return "";
      if (setting.High == kMaxInteger)
        return std::to_string(setting.Low) + " or more";
      return std::to_string(setting.Low) + " to " + std::to_string(setting.High);
    case T::PortName:
      return "COM1 to COM8";
    case T::Choice: {
      std::string text(setting.Choices);
      const std::size_t bar = text.rfind('|');
      if (bar != std::string::npos)
        text.replace(bar, 1, " or ");
      std::replace(text.begin(), text.end(), '|', ',');
      return text;
    }
    default:
      return "";
  }
}

std::string OptionIniExample() {
  constexpr std::size_t kWidth = 88;
  std::string out =
      "; Option.ini.example: every setting of the door-lock interface, with its meaning and\n"
      "; default. Made from the programs' own table of settings; do not edit it, copy the\n"
      "; lines you need into Option.ini in the data folder.\n"
      ";\n"
      "; Option.ini is saved in GBK (code page 936), not UTF-8: an editor's UTF-8 turns\n"
      "; Chinese room numbers into other characters. Convert a UTF-8 file with\n"
      ";   iconv -f UTF-8 -t GBK Option.ini > Option.ini.gbk && mv Option.ini.gbk Option.ini\n"
      "; Section and key names are compared without letter case; a line starting with ; is a\n"
      "; comment. The settings are read when the program starts: after an edit check the\n"
      "; file and restart the service:\n"
      ";   doorlock-service --check-config --run-folder /var/lib/doorlock-interface\n"
      ";   sudo systemctl restart doorlock-interface\n"
      "; (Windows: doorlock-service.exe --check-config --run-folder\n"
      ";  C:\\ProgramData\\DoorlockInterface, then net stop / net start DoorlockInterface.)\n"
      "; The program itself writes CurrentCardNo and the password's hash into Option.ini, and\n"
      "; the options dialog PortName, HotelID and LLock: it keeps the other lines as they\n"
      "; are.\n";
  std::string_view section;
  for (const TSetting& setting : kSettings) {
    if (setting.Section != section) {
      section = setting.Section;
      out += "\n[" + SectionTitle(section) + "]\n";
      if (section == "EncoderN")
        out += "; [Encoder2], [Encoder3], ...: further encoders for FIAS key coders.\n";
    }
    std::string head = std::string(setting.Key == "*" ? "<room number>" : setting.Key) + " (" +
                       std::string(SettingTypeText(setting));
    if (const std::string range = SettingRangeText(setting); !range.empty())
      head += ", " + range;
    head += "): ";
    std::string tail = std::string(setting.Meaning) + ". Written by " +
                       std::string(SettingWriterText(setting.Writer)) + "; takes effect " +
                       std::string(SettingEffectText(setting.Effect)) + ".";
    out += Wrapped(head + tail, "; ", kWidth);
    if (setting.Key == "*")
      out += ";1012=01,10,12\n";
    else
      out += ";" + std::string(setting.Key) + "=" + std::string(setting.Default) + "\n";
  }
  return out;
}

std::string SettingReferenceMarkdown() {
  std::string out =
      "| Section | Key | Type | Default | Meaning | Written by | Takes effect |\n"
      "|---|---|---|---|---|---|---|\n";
  for (const TSetting& setting : kSettings) {
    std::string type(SettingTypeText(setting));
    if (const std::string range = SettingRangeText(setting); !range.empty())
      type += ", " + range;
    const std::string section = setting.Section == "EncoderN"
                                    ? "`[Encoder2]`, `[Encoder3]`, ..."
                                    : "`[" + std::string(setting.Section) + "]`";
    const std::string key =
        setting.Key == "*" ? "*room number*" : "`" + std::string(setting.Key) + "`";
    const std::string defaultText =
        setting.Default.empty() ? "" : "`" + std::string(setting.Default) + "`";
    out += "| " + section + " | " + key + " | " + type + " | " + defaultText + " | " +
           MarkdownCell(setting.Meaning) + " | " + std::string(SettingWriterText(setting.Writer)) +
           " | " + std::string(SettingEffectText(setting.Effect)) + " |\n";
  }
  return out;
}
