/*
 * Turns the board's command line, and optionally a settings file's [Board] section, into
 * BoardOptions or into a one-sentence reason for refusing them. Arguments are first gathered by
 * name, each option taking the next argument as its value. File values then fill only the names
 * the command line left out. Each value is then checked in turn and copied into the options.
 * Broker settings are checked by building a [Monitoring] section and handing it to
 * ReadMonitoringSettings, and AsOption puts that function's complaints back into the board's
 * option names.
 */
#include "board/board_options.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>

#include "settings/ini_file.h"

namespace varnholt {
namespace {

// Accepts a value only when strtod consumes the whole text and the result is finite: "12" gives
// 12, while "12x", "", "nan" and "inf" are refused. The empty check matters because strtod stops
// at once on "" and leaves end on its terminator.
bool Number(const std::string& text, double& value) {
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && *end == '\0' && std::isfinite(value);
}

// The bench's checks speak of kestrane.ini's keys; here they are options.
std::string AsOption(std::string sentence, bool fromFile) {
    // Only a sentence that starts with a known key's whole prefix is rewritten, and the rest after
    // "= " is kept. A complaint about MqttPort's value "x" becomes "--broker x ...", or
    // "board.ini: --broker x ..." when a value came from the file. Host and port both map to
    // --broker because they are given together there. Any other sentence passes unchanged.
    static const std::pair<const char*, const char*> keys[] = {
        {"MqttHost", "--broker"},
        {"MqttPort", "--broker"},
        {"MqttCaFile", "--ca"},
        {"MqttCredentials", "--credentials"}};
    for (const auto& [key, option] : keys) {
        const std::string prefix = std::string("kestrane.ini: [Monitoring] ") + key + " = ";
        if (sentence.rfind(prefix, 0) == 0) {
            return (fromFile ? std::string("board.ini: ") + option + " "
                             : std::string(option) + " ") +
                   sentence.substr(prefix.size());
        }
    }
    return sentence;
}

}  // namespace

// Each option listed here has an entry in keyOf in ParseBoardOptions, except --config, which is
// handled on its own; adding an option means changing both.
const char kBoardHelp[] =
    "usage: varnholt-board [--broker HOST[:PORT]] [--topic ROOT] [--ca FILE]\n"
    "                      [--credentials FILE] [--listen ADDR:PORT] [--folder DIR]...\n"
    "                      [--alert-command PROGRAM] [--stall-minutes N]\n"
    "                      [--target T [--reliability R] [--confidence C] [--beta B]]\n"
    "                      [--config board.ini]\n"
    "Shows every bench publishing under ROOT (default varnholt) on the broker\n"
    "(default localhost:1883), and the lots of the bench folders given, on one\n"
    "read-only web page (default http://127.0.0.1:8080/), with /api/benches,\n"
    "/api/lots and /metrics (Prometheus).\n"
    "  --alert-command  run as PROGRAM EVENT BENCH UNIT TEXT, without a shell, for\n"
    "                   offline, stalled, failure, bench_fault, back, plan_met and\n"
    "                   plan_broken; each cause once until it clears\n"
    "  --stall-minutes  a running bench without a row this long (or ten of its\n"
    "                   median cycles, if longer) is stalled; default 10\n"
    "  --config         a file whose [Board] keys Broker, Topic, CaFile,\n"
    "                   Credentials, Listen, Folder (one key per folder),\n"
    "                   AlertCommand, StallMinutes, Target, Reliability,\n"
    "                   Confidence and Beta stand for the options\n"
    "See varnholt-board(1).\n";

// On success returns the options. On failure returns nullopt with why set, or with help set to
// true for --help or -h, in which case why is left as it was. help is reset first so a true from
// an earlier call never carries over.
std::optional<BoardOptions> ParseBoardOptions(const std::vector<std::string>& args,
                                              std::string& why, bool& help) {
    help = false;
    // The names values are stored and looked up under. Values merged from the settings file share
    // this map, so they count only under these same names.
    static const std::map<std::string, std::string> keyOf = {{"--broker", "broker"},
                                                             {"--topic", "topic"},
                                                             {"--ca", "cafile"},
                                                             {"--credentials", "credentials"},
                                                             {"--listen", "listen"},
                                                             {"--folder", "folder"},
                                                             {"--alert-command", "alertcommand"},
                                                             {"--stall-minutes", "stallminutes"},
                                                             {"--target", "target"},
                                                             {"--reliability", "reliability"},
                                                             {"--confidence", "confidence"},
                                                             {"--beta", "beta"}};
    // Every value of a repeated option is kept in order; --folder uses them all, the others only
    // the last.
    std::map<std::string, std::vector<std::string>> given;
    std::string config;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // --help stops parsing where it is met, so an unknown option earlier in the list is
        // reported instead.
        if (arg == "--help" || arg == "-h") {
            help = true;
            return std::nullopt;
        }
        const bool isConfig = arg == "--config";
        const auto key = keyOf.find(arg);
        if (key == keyOf.end() && !isConfig) {
            why = "'" + arg + "' is not an option of varnholt-board; see varnholt-board --help.";
            return std::nullopt;
        }
        // Every option takes a value, so a trailing option with nothing after it is refused. The
        // value is taken as it stands: "--topic --help" sets the topic to "--help".
        if (i + 1 >= args.size()) {
            why = arg + " needs a value after it; see varnholt-board --help.";
            return std::nullopt;
        }
        if (isConfig) {
            // A second --config replaces the first; only one file is read.
            config = args[++i];
        } else {
            given[key->second].push_back(args[++i]);
        }
    }
    bool fromFile = false;
    // The file is read only after all arguments, so the command line wins whether --config comes
    // before or after an option.
    if (!config.empty()) {
        IniFile ini;
        if (!ReadIniFile(config, ini, why)) return std::nullopt;
        // A missing file is refused outright rather than read as an empty section.
        if (!ini.found) {
            why = "--config " + config + " names no file; give the path of the board's board.ini.";
            return std::nullopt;
        }
        for (const auto& [name, value] : ini.Section("Board")) {
            if (given.count(name)) continue;  // the command line wins
            std::istringstream lines(value);
            // A value spanning several lines gives one entry per line.
            for (std::string line; std::getline(lines, line);) given[name].push_back(line);
            // Set once any value came from the file; AsOption uses it to name the file in its
            // message.
            fromFile = true;
        }
    }
    // Gives the last value under a key, or "" when there is none; "--topic a --topic b" yields
    // "b". Throughout the rest, "" means not given, so an explicitly empty value counts as absent.
    const auto one = [&given](const char* key) {
        const auto it = given.find(key);
        return it == given.end() ? std::string() : it->second.back();
    };
    BoardOptions o;
    if (!one("topic").empty()) o.topic = one("topic");
    // One trailing "/#" wildcard is dropped, so "a/b/#" and "a/b" name the same root.
    if (o.topic.size() >= 2 && o.topic.compare(o.topic.size() - 2, 2, "/#") == 0) {
        o.topic.resize(o.topic.size() - 2);
    }
    // Runs on the default topic too when none was given.
    if (!IsPublishableTopic(o.topic)) {
        why = "--topic '" + o.topic +
              "' is not a topic root; give one such as varnholt or lab-2/varnholt.";
        return std::nullopt;
    }
    if (!one("listen").empty()) o.listen = one("listen");
    if (given.count("folder")) o.folders = given["folder"];
    o.alertCommand = one("alertcommand");
    // An alert command is optional; only a given one is checked.
    if (!o.alertCommand.empty() && !IsRunnable(o.alertCommand)) {
        why = "--alert-command " + o.alertCommand +
              " is not a program this user can run; give the path of an executable file (it is "
              "run without a shell, as PROGRAM EVENT BENCH UNIT TEXT).";
        return std::nullopt;
    }
    // The numeric options. Each value is written through its pointer straight into o and must lie
    // strictly between low and high. Stall minutes must be above 0 and below a million; the plan's
    // numbers only need to be finite here, since PlanProblem judges them.
    const struct {
        const char *key, *option, *range;
        double* value;
        double low, high;
    } numbers[] = {
        {"stallminutes", "--stall-minutes", "a number of minutes above 0", &o.stallMinutes, 0, 1e6},
        // The plan's ranges are the report's, checked below.
        {"target", "--target", "a number", &o.plan.target, -HUGE_VAL, HUGE_VAL},
        {"reliability", "--reliability", "a number", &o.plan.reliability, -HUGE_VAL, HUGE_VAL},
        {"confidence", "--confidence", "a number", &o.plan.confidence, -HUGE_VAL, HUGE_VAL},
        {"beta", "--beta", "a number", &o.plan.beta, -HUGE_VAL, HUGE_VAL}};
    for (const auto& n : numbers) {
        const std::string text = one(n.key);
        if (text.empty()) continue;
        // The bounds are exclusive, so "--stall-minutes 0" is refused and "0.5" is taken. A
        // refused value may already be written into o, but o is then discarded.
        if (!Number(text, *n.value) || !(*n.value > n.low && *n.value < n.high)) {
            why = std::string(n.option) + " '" + text + "' is not " + n.range +
                  "; see varnholt-board --help.";
            return std::nullopt;
        }
    }
    // Without --target, PlanProblem still sees the given beta, paired with target 1 and 0.90 for
    // reliability and confidence, so a bad --beta is refused even with no plan set.
    const bool planned = !one("target").empty();
    const std::string planProblem =
        PlanProblem(planned ? o.plan : PlanNumbers{1, 0.90, 0.90, o.plan.beta});
    if (!planProblem.empty()) {
        why = planProblem + "; see varnholt-board --help.";
        return std::nullopt;
    }
    // The broker's options pass the bench's own checks of [Monitoring].
    IniFile ini;
    // The host defaults to localhost. The port goes into the section only when one is given;
    // otherwise it is left to ReadMonitoringSettings.
    std::string broker = one("broker");
    if (broker.empty()) broker = "localhost";
    // The last colon splits host from port: "mqtt.lab:8883" gives host "mqtt.lab" and port "8883".
    // Any address containing ']' is passed whole as the host, so "[::1]:1883" is not split.
    const size_t colon = broker.rfind(':');
    if (colon != std::string::npos && broker.find(']') == std::string::npos) {
        ini.Add("Monitoring", "MqttPort", broker.substr(colon + 1));
        broker.resize(colon);
    }
    ini.Add("Monitoring", "MqttHost", broker);
    ini.Add("Monitoring", "BenchName", "board");
    if (!one("cafile").empty()) ini.Add("Monitoring", "MqttCaFile", one("cafile"));
    if (!one("credentials").empty()) ini.Add("Monitoring", "MqttCredentials", one("credentials"));
    std::string problem;
    const auto settings = ReadMonitoringSettings(ini, problem);
    if (!settings) {
        // Broker refusals come back in the settings file's own key names; AsOption restates them
        // as options.
        why = AsOption(problem, fromFile);
        return std::nullopt;
    }
    o.broker = *settings;
    return o;
}

}  // namespace varnholt
