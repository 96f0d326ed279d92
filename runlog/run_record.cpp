/*
 * Writes and reads run records, the JSON files kept beside a numbered log under the name "<log
 * stem>-run.json". RunRecordJson turns a RunRecord into text. ParseRunRecord reads text back
 * through RecordFields, a SAX handler that keeps only the top-level plain values, and then checks
 * the required fields in a fixed order, stopping at the first one that fails. ReadRunRecordOf
 * finds the record beside a log, following a link to its target, limits the size it reads and
 * requires the record's "log" field to match the log's name. RunRecordsIn and NewestRunRecordIn
 * apply it to a whole folder, and UnitNameProblem vets the unit and lot names.
 */
#include "runlog/run_record.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <tuple>

#include "runlog/json.h"
#include "runlog/log_format.h"
#include "runlog/plain_file.h"
#include "runlog/utf8_text.h"

namespace varnholt {
namespace {

// One value at the record's top level; nested objects and arrays (settings a
// later version may add) are read past.
struct Value {
    // Other marks nested objects, arrays and binary values: their key still counts as given, but
    // nothing of their content is kept.
    enum class Type { Null, String, Number, Bool, Other } type = Type::Null;
    std::string text;  // a string, or a number as written
    double number = 0;
    // Only values from number_integer or number_unsigned set this, so a format written as 2.0 is
    // not whole and ParseRunRecord refuses it.
    bool whole = false;  // a number written without fraction or exponent
};

// Open stops once depth_ passes this, so the top object plus 15 nested levels are read and a 17th
// level is refused.
constexpr int kDeepest = 16;

// The record's one shape (an object of plain values) taken from the JSON
// library's events, so nothing is built for what is read past and no file
// nests deeper than kDeepest.
class RecordFields : public nlohmann::json_sax<Json> {
public:
    // Keyed by top-level key; Put refuses a key seen twice, so each key has exactly one value.
    std::map<std::string, Value> fields;
    // The first reason parsing was stopped; ReadFields refuses the text whenever this is not
    // empty, even if the library reports success.
    std::string why;

    bool null() override { return Put(Value{}); }
    bool boolean(bool value) override {
        Value v;
        v.type = Value::Type::Bool;
        v.number = value ? 1 : 0;
        return Put(std::move(v));
    }
    // The text comes from to_string, so an integer keeps its exact digits for messages even where
    // the double rounds it.
    bool number_integer(number_integer_t value) override {
        return Whole(static_cast<double>(value), std::to_string(value));
    }
    bool number_unsigned(number_unsigned_t value) override {
        return Whole(static_cast<double>(value), std::to_string(value));
    }
    // raw is the number exactly as the file wrote it, used when a message quotes it.
    bool number_float(number_float_t value, const string_t& raw) override {
        Value v;
        v.type = Value::Type::Number;
        v.number = value;
        v.text = raw;
        return Put(std::move(v));
    }
    bool string(string_t& value) override {
        Value v;
        v.type = Value::Type::String;
        v.text = std::move(value);
        return Put(std::move(v));
    }
    // Binary values cannot come from JSON text; if one arrives it counts as a present value of the
    // wrong type.
    bool binary(binary_t&) override { return Put(Value{Value::Type::Other, {}, 0, false}); }
    bool start_object(std::size_t) override { return Open(); }
    bool start_array(std::size_t) override {
        // A top-level array is refused at once; only a top-level object reaches depth 1 through
        // Open.
        if (depth_ == 0) return Stop("it does not start with '{'");
        return Open();
    }
    bool end_object() override { return Close(); }
    bool end_array() override { return Close(); }
    // Keys of nested values are ignored, so key_ still names the top-level key when that nested
    // value closes.
    bool key(string_t& key) override {
        if (depth_ == 1) key_ = std::move(key);
        return true;
    }
    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception& error) override {
        // A reason already recorded by Stop is kept; the library's message is used only when
        // nothing stopped the parse first.
        if (why.empty()) {
            // The library's own words after its "[json.exception...] " tag.
            std::string what = error.what();
            // 35 is the length of this marker, so substr keeps the words after it; a message
            // without the marker gets a generic reason.
            const size_t at = what.find("syntax error while parsing value - ");
            what = at == std::string::npos ? "its syntax is broken" : what.substr(at + 35);
            // The position is reduced by one but not below zero: a reported position of 12 reads
            // "near byte 11".
            why = what + " near byte " + std::to_string(position > 0 ? position - 1 : 0);
        }
        return false;
    }

private:
    bool Whole(double number, std::string text) {
        Value v;
        v.type = Value::Type::Number;
        v.number = number;
        v.text = std::move(text);
        v.whole = true;
        return Put(std::move(v));
    }
    bool Put(Value value) {
        // A value at depth 0 means the text is a bare value, not an object; values deeper than 1
        // belong to skipped nested values.
        if (depth_ == 0) return Stop("it does not start with '{'");
        if (depth_ > 1) return true;
        if (!fields.emplace(key_, std::move(value)).second) {
            // The key is cut to 40 bytes and made valid UTF-8 before it goes into the message.
            return Stop("\"" + ValidUtf8(key_.substr(0, 40)) + "\" is given twice");
        }
        return true;
    }
    bool Open() {
        // A nested object or array directly under a key is first recorded as Other, so that key is
        // present, and a required field given as an object fails its type check.
        if (depth_ == 1) {
            Value v;
            v.type = Value::Type::Other;
            if (!Put(std::move(v))) return false;
        }
        if (++depth_ > kDeepest) return Stop("it nests deeper than " + std::to_string(kDeepest));
        return true;
    }
    bool Close() {
        // The library only reports balanced ends, so depth_ returns to where the matching Open
        // left it.
        --depth_;
        return true;
    }
    bool Stop(std::string reason) {
        why = std::move(reason);
        return false;
    }

    int depth_ = 0;
    std::string key_;
};

bool ReadFields(const std::string& text, std::map<std::string, Value>& fields,
                std::string& problem) {
    RecordFields sax;
    // Either a failure from the library or a reason recorded by the handler refuses the whole
    // text.
    if (!Json::sax_parse(text, &sax) || !sax.why.empty()) {
        problem = "it is not JSON of a run record (" +
                  (sax.why.empty() ? std::string("its syntax is broken") : sax.why) + ")";
        return false;
    }
    fields = std::move(sax.fields);
    return true;
}

}  // namespace

// Serial numbers are short; a longer text is a paste gone wrong.
constexpr size_t kMaxNameBytes = 64;

// Returns an empty string when the name is acceptable, or else one sentence for the operator. The
// checks run in this order: the length in bytes, valid UTF-8, control characters, then direction
// controls. Because the limit counts bytes, 22 three-byte characters (66 bytes) are refused.
std::string UnitNameProblem(const std::string& name, const char* what) {
    if (name.size() > kMaxNameBytes) {
        return std::string("The ") + what + " is longer than " + std::to_string(kMaxNameBytes) +
               " characters; give a shorter one.";
    }
    if (!IsValidUtf8(name)) {
        return std::string("The ") + what + " is not valid UTF-8 text; type it again.";
    }
    if (HoldsControlCharacter(name)) {
        return std::string("The ") + what +
               " holds a control character (a tab or line end); type it again.";
    }
    // The text is valid UTF-8 by now, so matching the encoded byte sequences finds those
    // characters; next and third read as 0 past the end, so a sequence cut short by the end of the
    // text cannot match.
    for (size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        const auto next = i + 1 < name.size() ? static_cast<unsigned char>(name[i + 1]) : 0;
        const auto third = i + 2 < name.size() ? static_cast<unsigned char>(name[i + 2]) : 0;
        // Direction controls make distinct names print alike: U+061C,
        // U+200E..U+200F, U+202A..U+202E, U+2066..U+2069.
        if ((byte == 0xD8 && next == 0x9C) ||
            (byte == 0xE2 && next == 0x80 &&
             (third == 0x8E || third == 0x8F || (third >= 0xAA && third <= 0xAE))) ||
            (byte == 0xE2 && next == 0x81 && third >= 0xA6 && third <= 0xA9)) {
            return std::string("The ") + what +
                   " holds a text-direction control character; type it again.";
        }
    }
    return {};
}

// Cuts at the last dot: "cycle_log3.txt" gives "cycle_log3-run.json", and a name with no dot gets
// the suffix added whole.
std::string RunRecordName(const std::string& logFileName) {
    const size_t dot = logFileName.rfind('.');
    return (dot == std::string::npos ? logFileName : logFileName.substr(0, dot)) + "-run.json";
}

std::string UtcText(int64_t seconds) { return IsoLocalText(seconds) + "Z"; }

bool ParseUtcText(const std::string& text, int64_t& seconds) {
    // Accepts exactly 20 characters with 'T' at index 10 and 'Z' at index 19; the first 19
    // characters go to ParseIsoLocalText.
    return text.size() == 20 && text[10] == 'T' && text[19] == 'Z' &&
           ParseIsoLocalText(std::string_view(text).substr(0, 19), seconds);
}

int64_t UtcOfLocalSeconds(int64_t localSeconds) {
    // Splits into whole days and the seconds within a day, and lets mktime carry the day of month
    // past the month's end. For example, 90061 gives day 1, so tm_mday is 2 and tm_sec is 3661,
    // which mktime reads as 01:01:01 on the second of January 1970, local time.
    const int64_t days = localSeconds / 86400;
    std::tm local{};
    local.tm_year = 70;
    local.tm_mday = 1 + static_cast<int>(days);  // mktime counts the days on from 1 January 1970
    local.tm_sec = static_cast<int>(localSeconds - days * 86400);
    // -1 lets mktime decide whether daylight saving applies at that moment.
    local.tm_isdst = -1;
    const std::time_t utc = std::mktime(&local);
    // If mktime fails, the local seconds are returned unchanged.
    return utc == static_cast<std::time_t>(-1) ? localSeconds : static_cast<int64_t>(utc);
}

// The fixed fields are always written, with null for the end fields while the run goes on; the
// optional fields appear only when set, and a negative tick count means absent.
std::string RunRecordJson(const RunRecord& r) {
    Json out = {{"format", kRunRecordFormat},
                {"log", r.log},
                {"kind", r.kind},
                {"unit", r.unit},
                {"lot", r.lot},
                {"started_utc", UtcText(r.startedUtc)},
                {"utc_offset_minutes", r.utcOffsetMinutes},
                {"ended_utc", r.endedUtc ? Json(UtcText(*r.endedUtc)) : Json(nullptr)},
                {"ended", r.ended ? Json(*r.ended) : Json(nullptr)},
                {"last_count", r.lastCount}};
    if (!r.host.empty()) out["host"] = r.host;
    if (r.sampleTimeTicks >= 0) out["sample_time_ticks"] = r.sampleTimeTicks;
    if (r.powerOffTicks >= 0) out["power_off_ticks"] = r.powerOffTicks;
    if (r.assignedLater) {
        out["assigned_later"] = true;
        out["note"] =
            "made by varnholt-report --assign-unit; started_utc from the log's header read in "
            "this machine's time zone";
    }
    return JsonText(out) + "\n";
}

// Broken or missing required fields return nullopt with problem set. A refused unit or lot name,
// or an end before the start, only adds a note, and the record still loads.
std::optional<RunRecord> ParseRunRecord(const std::string& text, std::string& problem) {
    std::map<std::string, Value> fields;
    if (!ReadFields(text, fields, problem)) return std::nullopt;
    const auto field = [&](const char* key, Value::Type type, bool nullable) -> const Value* {
        const auto it = fields.find(key);
        if (it == fields.end()) {
            problem = std::string("it has no \"") + key + "\"";
            return nullptr;
        }
        if (it->second.type == type || (nullable && it->second.type == Value::Type::Null)) {
            return &it->second;
        }
        // Every type other than String is reported as "a number", which is right for the only two
        // types asked for here.
        problem = std::string("its \"") + key + "\" is not " +
                  (type == Value::Type::String ? "a text" : "a number");
        return nullptr;
    };
    const Value* format = field("format", Value::Type::Number, false);
    if (format == nullptr) return std::nullopt;
    if (!format->whole) {
        problem = "its format " + ValidUtf8(format->text.substr(0, 40)) +
                  " is not a whole number; this version reads format " +
                  std::to_string(kRunRecordFormat);
        return std::nullopt;
    }
    if (format->number != kRunRecordFormat) {
        problem = "its format " + format->text + " is not one this version reads (" +
                  std::to_string(kRunRecordFormat) + ")";
        return std::nullopt;
    }
    RunRecord r;
    // Each lookup runs only if the one before it succeeded, so problem names the first missing or
    // mistyped field in this order.
    const Value *log = field("log", Value::Type::String, false),
                *kind = log ? field("kind", Value::Type::String, false) : nullptr,
                *unit = kind ? field("unit", Value::Type::String, false) : nullptr,
                *lot = unit ? field("lot", Value::Type::String, false) : nullptr,
                *started = lot ? field("started_utc", Value::Type::String, false) : nullptr,
                *offset =
                    started ? field("utc_offset_minutes", Value::Type::Number, false) : nullptr,
                *endedUtc = offset ? field("ended_utc", Value::Type::String, true) : nullptr,
                *ended = endedUtc ? field("ended", Value::Type::String, true) : nullptr,
                *last = ended ? field("last_count", Value::Type::Number, false) : nullptr;
    if (last == nullptr) return std::nullopt;
    r.log = log->text;
    r.kind = kind->text;
    if (r.kind != "cycle" && r.kind != "powercut") {
        problem = "its \"kind\" is neither \"cycle\" nor \"powercut\"";
        return std::nullopt;
    }
    // A name the window would refuse is no name: the run is read as unnamed.
    for (const auto& [given, name, what] :
         {std::tuple(&unit->text, &r.unit, "unit"), std::tuple(&lot->text, &r.lot, "lot")}) {
        const std::string refused = UnitNameProblem(*given, what);
        if (refused.empty()) {
            *name = *given;
        } else {
            r.notes.push_back("its " + std::string(what) + " name " + PrintableName(*given, 40) +
                              " was not taken (" + refused + ")");
        }
    }
    if (!ParseUtcText(started->text, r.startedUtc)) {
        problem = "its \"started_utc\" is not a UTC time like 2026-12-08T14:07:09Z";
        return std::nullopt;
    }
    // Offsets up to 1440 minutes either way pass; the cast then drops any fraction, so 90.7
    // becomes 90.
    if (std::abs(offset->number) > 24 * 60) {
        problem = "its \"utc_offset_minutes\" is beyond a day";
        return std::nullopt;
    }
    r.utcOffsetMinutes = static_cast<int>(offset->number);
    if (endedUtc->type == Value::Type::String) {
        int64_t when = 0;
        if (!ParseUtcText(endedUtc->text, when)) {
            problem = "its \"ended_utc\" is not a UTC time like 2026-12-08T14:07:09Z";
            return std::nullopt;
        }
        r.endedUtc = when;
    }
    if (r.endedUtc && *r.endedUtc < r.startedUtc) {
        r.notes.push_back("its \"ended_utc\" " + UtcText(*r.endedUtc) +
                          " is before its \"started_utc\" " + UtcText(r.startedUtc));
    }
    if (ended->type == Value::Type::String) r.ended = ended->text;
    // The bound keeps the value below 2^53 and well inside int64_t, so the cast below cannot
    // overflow.
    if (last->number < 0 || last->number > 9e15) {
        problem = "its \"last_count\" is out of range";
        return std::nullopt;
    }
    r.lastCount = static_cast<int64_t>(last->number);
    const auto host = fields.find("host");
    // A missing host, or one that is not a string, is ignored without a problem.
    if (host != fields.end() && host->second.type == Value::Type::String)
        r.host = host->second.text;
    const auto later = fields.find("assigned_later");
    // Only a JSON true sets it; any other value or type reads as false.
    r.assignedLater = later != fields.end() && later->second.type == Value::Type::Bool &&
                      later->second.number != 0;
    return r;
}

}  // namespace varnholt

namespace varnholt {

namespace {

// The file a log's name stands for, when the name is a link; one look (an
// lstat) otherwise: a folder of thousands of logs is read often.
std::filesystem::path RealPath(const std::string& logPath) {
    std::error_code error;
    // symlink_status does not follow the link. On error it reports no link, and the name is used
    // as given.
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(logPath, error))) {
        return logPath;
    }
    std::filesystem::path real = std::filesystem::canonical(logPath, error);
    // If resolving the link fails, the name as given is used.
    return error ? std::filesystem::path(logPath) : real;
}

}  // namespace

std::string RunRecordPathOf(const std::string& logPath) {
    const std::filesystem::path log = RealPath(logPath);
    // The record is looked for beside the link's target, not beside the link itself.
    return (log.parent_path() / RunRecordName(log.filename().string())).string();
}

std::optional<RunRecord> ReadRunRecordOf(const std::string& logPath, std::string& problem) {
    namespace fs = std::filesystem;
    problem.clear();
    const fs::path log = RealPath(logPath);
    const std::string logName = log.filename().string();
    const fs::path path = log.parent_path() / RunRecordName(logName);
    PlainFile file;
    switch (OpenPlainFile(path.string(), file, problem)) {
        case OpenOutcome::Missing:
            // A missing record is not a fault: nullopt with an empty problem means the log has no
            // record.
            problem.clear();
            return std::nullopt;
        case OpenOutcome::NotPlain:
            return std::nullopt;
        case OpenOutcome::Opened:
            break;
    }
    if (file.size > kRunRecordMaxBytes) {
        problem = "it is larger than " + std::to_string(kRunRecordMaxBytes / 1024) +
                  " KiB, far more than a record";
        return std::nullopt;
    }
    // One byte more than the size seen: a file that grew since is caught.
    std::string text(static_cast<size_t>(file.size) + 1, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), file.file));
    if (std::ferror(file.file) != 0 || text.size() > file.size) {
        problem = std::ferror(file.file) != 0 ? "reading it failed" : "it grew while it was read";
        return std::nullopt;
    }
    auto record = ParseRunRecord(text, problem);
    // A record naming another log, such as one copied in from another run, is refused.
    if (record && record->log != logName) {
        problem =
            "it names the log \"" + ValidUtf8(record->log.substr(0, 80)) + "\", not " + logName;
        return std::nullopt;
    }
    return record;
}

// Takes every entry ending in "-run.json" with something before it, derives "<stem>.txt", and
// keeps it only if that is a test log name. The log itself is never opened, and records that fail
// to read are skipped without a word.
std::vector<RunRecord> RunRecordsIn(const std::string& folder) {
    namespace fs = std::filesystem;
    constexpr std::string_view suffix = "-run.json";
    std::vector<RunRecord> records;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.size() <= suffix.size() ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
            continue;
        }
        const std::string log = name.substr(0, name.size() - suffix.size()) + ".txt";
        if (!IsTestLogName(log)) continue;
        std::string problem;
        if (auto record = ReadRunRecordOf((fs::path(folder) / log).string(), problem)) {
            records.push_back(std::move(*record));
        }
    }
    return records;
}

std::optional<RunRecord> NewestRunRecordIn(const std::string& folder) {
    std::optional<RunRecord> newest;
    for (RunRecord& record : RunRecordsIn(folder)) {
        // Ties on startedUtc keep the record read first, so which one wins then depends on the
        // directory's listing order.
        if (!newest || record.startedUtc > newest->startedUtc) newest = std::move(record);
    }
    return newest;
}

}  // namespace varnholt
