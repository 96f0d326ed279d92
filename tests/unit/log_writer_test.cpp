/*
 * Unit tests for the run-log writer, run inside the fixture's WorkingFolder, which the tests reach
 * as "." and so is the current directory while each test runs. NextTestLogNumber scans that folder
 * for the highest number among one kind's log names. TestLogCreate takes the next free name,
 * writes the header and opens the log; TestLogWriteRow then appends rows whose error text is
 * escaped and which reach the file at once, and TestLogClose ends the log. Failures come back as
 * sentences in errorText or log.problem, and the tests check them by their wording. The last tests
 * cover run records written beside a log, and WriteFileWhole, which replaces a file whole; tests
 * that need POSIX file limits, permissions or /dev/full are skipped on Windows.
 */
#include "runlog/log_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "runlog/run_record.h"
#include "tests/support/temp_dir.h"

namespace varnholt {
namespace {

using testing::WorkingFolder;

// Each test gets a fresh WorkingFolder. errorText receives the sentence TestLogCreate gives when
// it fails.
class TestLogTest : public ::testing::Test {
protected:
    // Numbers are looked up in ".", the fixture's folder, and the kind defaults to cycle logs.
    int32_t Next(TestLogKind kind = TestLogKind::CycleTest) { return NextTestLogNumber(".", kind); }
    WorkingFolder folder;
    std::string errorText;
};

// An empty folder gives 1. A name with nothing or a word after the prefix counts as 0, so the next
// number stays 1.
TEST_F(TestLogTest, NamesWithoutANumberCountAsZero) {
    EXPECT_EQ(Next(), 1);
    folder.Write("cycle_log.txt", "");
    folder.Write("cycle_log_old.txt", "");
    EXPECT_EQ(Next(), 1);
}

// Numbers are compared as numbers, so 10 beats 3, giving 11. Adding cycle_log1 below the highest
// changes nothing: gaps are not filled.
TEST_F(TestLogTest, HighestNumberWinsNumericallyAndGapsStay) {
    folder.Write("cycle_log3.txt", "");
    folder.Write("cycle_log10.txt", "");
    EXPECT_EQ(Next(), 11);
    folder.Write("cycle_log1.txt", "");
    EXPECT_EQ(Next(), 11);
}

// Only a file, not a folder, named prefix, number, ".txt" and nothing more counts. Here that
// leaves cycle_log2 alone, giving 3.
TEST_F(TestLogTest, OnlyPlainMatchingFilesCount) {
    std::filesystem::create_directory("cycle_log20.txt");
    folder.Write(".cycle_log30.txt", "");
    folder.Write("cycle_log40.log", "");
    folder.Write("xcycle_log50.txt", "");
    folder.Write("cycle_log2.txt", "");
    EXPECT_EQ(Next(), 3);
}

// Hidden as the system defines it: passed over by the numbering, yet never
// overwritten, as the create step still finds the name taken.
TEST_F(TestLogTest, HiddenLogsAreNotNumberedButNeverOverwritten) {
#ifndef _WIN32
    GTEST_SKIP() << "hidden and system attributes are Windows'; a dot name is hidden on POSIX "
                    "(OnlyPlainMatchingFilesCount)";
#else
    folder.Write("cycle_log1.txt", "hidden one");
    folder.Write("cycle_log5.txt", "system five");
    ASSERT_TRUE(SetFileAttributesW(L"cycle_log1.txt", FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(Next(), 6);
    ASSERT_TRUE(SetFileAttributesW(L"cycle_log5.txt", FILE_ATTRIBUTE_SYSTEM));
    // With log 1 hidden and log 5 a system file, neither is numbered, so Next gives 1. Create
    // still finds cycle_log1.txt taken, moves on to 2, and leaves the hidden file's text as it
    // was.
    EXPECT_EQ(Next(), 1);
    TestLog log;
    ASSERT_TRUE(TestLogCreate(TestLogKind::CycleTest, log, errorText)) << errorText;
    TestLogClose(log);
    EXPECT_EQ(log.fileName, "cycle_log2.txt");
    EXPECT_EQ(folder.Read("cycle_log1.txt"), "hidden one");
    SetFileAttributesW(L"cycle_log1.txt", FILE_ATTRIBUTE_NORMAL);
    SetFileAttributesW(L"cycle_log5.txt", FILE_ATTRIBUTE_NORMAL);
#endif
}

// Case is ignored, so CYCLE_LOG7.TXT is the highest and the next number is 8.
TEST_F(TestLogTest, NamesMatchWithoutRegardToCase) {
    folder.Write("CYCLE_LOG7.TXT", "");
    folder.Write("Cycle_Log5.Txt", "");
    EXPECT_EQ(Next(), 8);
}

// Each Next is the highest so far plus one. A half rounds to the even neighbour, so 6.5 adds
// nothing above 5 and gives 7, and 7.5 becomes 8 and gives 9. The negative -40 is below 8 and
// leaves 9.
TEST_F(TestLogTest, NumbersAfterThePrefixAreReadAndRoundedHalfToEven) {
    folder.Write("cycle_log 4.txt", "");  // blanks are skipped
    EXPECT_EQ(Next(), 5);
    folder.Write("cycle_log6.5.txt", "");  // 6.5 rounds to 6
    EXPECT_EQ(Next(), 7);
    folder.Write("cycle_log7.5.txt", "");  // 7.5 rounds to 8
    EXPECT_EQ(Next(), 9);
    folder.Write("cycle_log-40.txt", "");
    EXPECT_EQ(Next(), 9);
}

// Each kind counts only its own prefix: cycle 4 gives 5, and power cut 9 gives 10.
TEST_F(TestLogTest, CycleAndPowerCutLogsAreNumberedApart) {
    folder.Write("cycle_log4.txt", "");
    folder.Write("powercut_log9.txt", "");
    EXPECT_EQ(Next(TestLogKind::CycleTest), 5);
    EXPECT_EQ(Next(TestLogKind::PowerCutTest), 10);
}

// In an empty folder the first power cut log is number 1. An empty error leaves the row ending in
// a tab and CRLF. An error that already ends in CRLF keeps it, so the writer's own CRLF after it
// leaves an empty line.
TEST_F(TestLogTest, HeaderAndRowsAreWrittenByteForByte) {
    TestLog log;
    ASSERT_TRUE(TestLogCreate(TestLogKind::PowerCutTest, log, errorText)) << errorText;
    EXPECT_EQ(log.fileName, "powercut_log1.txt");
    ASSERT_TRUE(TestLogWriteRow(log, 1, "SUCCESS", ""));
    ASSERT_TRUE(
        TestLogWriteRow(log, 2, "FAILURE", "PowerOff Error: -222,\"Data out of range\"\r\n"));
    TestLogClose(log);
    // The time is on a 12-hour clock, with an hour of one or two digits and AM or PM.
    const std::string time = "[0-9]{1,2}:[0-9]{2}:[0-9]{2} [AP]M";
    const std::regex expected(
        "Shutter Power Cut Test\r\n"
        "Started on [0-9]{1,2}/[0-9]{1,2}/[0-9]{4} at " +
        time +
        "\r\n"
        "\r\n"
        "Count\tStatus\tTime\tError\r\n"
        "1\tSUCCESS\t" +
        time +
        "\t\r\n"
        "2\tFAILURE\t" +
        time + "\tPowerOff Error: -222,\"Data out of range\"\r\n\r\n");
    const std::string content = folder.Read("powercut_log1.txt");
    EXPECT_TRUE(std::regex_match(content, expected)) << content;
}

// The file is read while the log is still open: the header is there after create, and the row is
// there right after TestLogWriteRow, ending in "NONE\r\n". A row Count of 32768 is written as
// given.
TEST_F(TestLogTest, EachRowIsInTheFileBeforeItIsClosed) {
    TestLog log;
    ASSERT_TRUE(TestLogCreate(TestLogKind::CycleTest, log, errorText));
    EXPECT_EQ(folder.Read("cycle_log1.txt").rfind("Shutter Cycle Test\r\n", 0), 0u);
    ASSERT_TRUE(TestLogWriteRow(log, 32768, "SUCCESS", "NONE"));
    const std::string content = folder.Read("cycle_log1.txt");
    EXPECT_NE(content.find("\r\n32768\tSUCCESS\t"), std::string::npos) << content;
    EXPECT_EQ(content.substr(content.size() - 6), "NONE\r\n");
    TestLogClose(log);
}

TEST_F(TestLogTest, AnExistingFileIsNeverOverwritten) {
    // A directory is skipped by the numbering but still holds the name.
    std::filesystem::create_directory("cycle_log1.txt");
    TestLog log;
    ASSERT_TRUE(TestLogCreate(TestLogKind::CycleTest, log, errorText));
    // The numbering skips the folder and would give 1, but create finds that name taken and uses
    // 2.
    EXPECT_EQ(log.fileName, "cycle_log2.txt");
    TestLogClose(log);
    EXPECT_TRUE(std::filesystem::is_directory("cycle_log1.txt"));
}

TEST_F(TestLogTest, NoNumberLeftIsReportedWithoutCreatingAnything) {
    folder.Write("cycle_log32767.txt", "keep");
    folder.Write("cycle_log99999.txt", "keep");
    // 32767 plus one gives 32768. The 99999 file does not push the result higher, so the returned
    // number never passes 32768.
    EXPECT_EQ(Next(), 32768);
    TestLog log;
    // Create refuses and names the file that carries the limit (cycle_log99999.txt), along with
    // the folder to clear.
    EXPECT_FALSE(TestLogCreate(TestLogKind::CycleTest, log, errorText));
    EXPECT_EQ(errorText,
              "Cannot create a new cycle test log: cycle_log99999.txt carries the "
              "number 32767 or more, the highest a log can have; move the old "
              "cycle_log files out of " +
                  folder.path() + ".");
    EXPECT_EQ(folder.Read("cycle_log32767.txt"), "keep");
    // Only the two files written above remain, so no log was created.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), {}), 2);
}

TEST_F(TestLogTest, FolderWhereNoFileCanBeMadeGivesTheSentence) {
#ifdef _WIN32
    GTEST_SKIP() << "a folder that refuses new files needs POSIX permissions or /proc; Windows "
                    "under Wine as root has neither";
#else
    // Root may write anywhere it can; /proc refuses new files even to root.
    const std::string place = geteuid() == 0 ? "/proc" : folder.path();
    // Without root, the folder keeps only read and search rights for its owner, so making a new
    // file in it fails.
    if (geteuid() != 0)
        std::filesystem::permissions(
            place, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    std::filesystem::current_path(place);
    TestLog log;
    const bool created = TestLogCreate(TestLogKind::CycleTest, log, errorText);
    // The current directory goes back to the test folder before any check, so the rest of the test
    // and the fixture run there again.
    std::filesystem::current_path(folder.path());
    EXPECT_FALSE(created);
    // The sentence starts with the log's name and the folder, then ": " and the system's reason,
    // whose wording is not checked, and ends with the advice.
    EXPECT_EQ(
        errorText.rfind("Cannot create the cycle test log cycle_log1.txt in " + place + ": ", 0),
        0u)
        << errorText;
    EXPECT_NE(errorText.find("; make the folder writable or start the program in another folder."),
              std::string::npos);
    // When create fails, the log's file is left closed.
    EXPECT_FALSE(log.file.IsOpen());
#endif
}

// The sentence names the file that is in the way, not one that does not exist.
TEST_F(TestLogTest, NoNumberLeftNamesTheFileThatHoldsIt) {
    // "1e9" is read as a number far past 32767, and case is ignored, so this file holds the
    // highest number.
    folder.Write("Cycle_Log1e9.TXT", "");
    folder.Write("cycle_log12.txt", "");
    std::string holder;
    // The third argument receives the name of the file holding the highest number, spelled as it
    // is on disk.
    EXPECT_EQ(NextTestLogNumber(".", TestLogKind::CycleTest, &holder), 32768);
    EXPECT_EQ(holder, "Cycle_Log1e9.TXT");
    TestLog log;
    EXPECT_FALSE(TestLogCreate(TestLogKind::CycleTest, log, errorText));
    EXPECT_EQ(errorText.rfind("Cannot create a new cycle test log: Cycle_Log1e9.TXT carries the "
                              "number 32767 or more",
                              0),
              0u)
        << errorText;
}

// Tab, CR and LF inside the text become <TAB>, <CR> and <LF>, and other control bytes become two
// upper-case hex digits in angle brackets. A final "\r\n", "\r" or "\n" is kept as it came, so in
// "\r\n\r\n" only the first pair is shown.
TEST(LogFieldText, ControlCharactersInsideTheTextAreShownNotWritten) {
    EXPECT_EQ(LogFieldText("E2\tJAM\r\n77\tSUCCESS\t1:00:00 PM\tNONE\r\nRDY\r"),
              "E2<TAB>JAM<CR><LF>77<TAB>SUCCESS<TAB>1:00:00 PM<TAB>NONE<CR><LF>RDY\r");
    EXPECT_EQ(LogFieldText(std::string("A\0B\x1b\x7f\n", 6)), "A<00>B<1B><7F>\n");
    // The device's own final line end stays: a supply's error row is still
    // followed by the empty line the log format shows.
    EXPECT_EQ(LogFieldText("-222,\"Data out of range\"\r\n"), "-222,\"Data out of range\"\r\n");
    EXPECT_EQ(LogFieldText("ERR JAM RDY\r"), "ERR JAM RDY\r");
    EXPECT_EQ(LogFieldText("NONE"), "NONE");
    EXPECT_EQ(LogFieldText("\r\n\r\n"), "<CR><LF>\r\n");
    EXPECT_EQ(LogFieldText("caf\xe9"), "caf\xe9");  // 8-bit text as received
}

// Once the reply is escaped, no line starts with "77\t". From the row's start to the file's end
// there are only the row's own three tabs and the one LF of its line end.
TEST_F(TestLogTest, AForgedRowInADeviceReplyStaysInsideItsOwnRow) {
    TestLog log;
    ASSERT_TRUE(TestLogCreate(TestLogKind::CycleTest, log, errorText));
    ASSERT_TRUE(TestLogWriteRow(
        log, 1, "FAILURE", "Shutter Error: E2\tJAM\r\n77\tSUCCESS\t1:00:00 PM\tNONE\r\nRDY\r"));
    TestLogClose(log);
    const std::string content = folder.Read("cycle_log1.txt");
    EXPECT_EQ(content.find("\n77\t"), std::string::npos) << content;
    const size_t row = content.find("\r\n1\tFAILURE\t");
    ASSERT_NE(row, std::string::npos);
    const std::string last = content.substr(row + 2);
    EXPECT_EQ(std::count(last.begin(), last.end(), '\t'), 3) << last;
    EXPECT_EQ(std::count(last.begin(), last.end(), '\n'), 1) << last;
}

#ifndef _WIN32
// A file size limit makes write() stop part-way, as a disk filling up does.
class FileSizeLimit {
public:
    // SIGXFSZ is ignored, so a write past the limit fails with EFBIG ("File too large") instead of
    // the signal ending the test. Only the soft limit changes, and the saved limits are put back
    // by the destructor.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }

private:
    // The limits as they stood before, restored on destruction.
    rlimit saved_{};
    // The SIGXFSZ handler in place before, restored on destruction.
    void (*previous_)(int) = nullptr;
};
#endif

TEST_F(TestLogTest, ARowThatCannotBeWrittenWholeIsTakenBackOut) {
#ifdef _WIN32
    GTEST_SKIP() << "a write that stops part-way is made with RLIMIT_FSIZE, which Windows lacks";
#else
    TestLog log;
    ASSERT_TRUE(TestLogCreate(TestLogKind::CycleTest, log, errorText));
    ASSERT_TRUE(TestLogWriteRow(log, 1, "SUCCESS", "NONE"));
    const std::string before = folder.Read("cycle_log1.txt");
    {
        FileSizeLimit limit(before.size() + 8);  // room for "2\tSUCCES" and no more
        // The row fails part-way through.
        EXPECT_FALSE(TestLogWriteRow(log, 2, "SUCCESS", "NONE"));
    }
    // The file is back to its bytes from before the failed row, so no partial row is left in it.
    EXPECT_EQ(folder.Read("cycle_log1.txt"), before);
    // The reason is kept in log.problem: the log's name, its folder, then the system's "File too
    // large".
    EXPECT_EQ(log.problem.rfind("Cannot write to the log cycle_log1.txt in " + folder.path() +
                                    ": File too large; check that the file",
                                0),
              0u)
        << log.problem;
    // The log goes on from where it was whole.
    ASSERT_TRUE(TestLogWriteRow(log, 2, "SUCCESS", "NONE"));
    TestLogClose(log);
    const std::string after = folder.Read("cycle_log1.txt");
    EXPECT_EQ(after.rfind(before, 0), 0u);
    EXPECT_EQ(after.substr(before.size(), 10), "2\tSUCCESS\t");
#endif
}

TEST_F(TestLogTest, ALogWhoseHeaderCannotBeWrittenIsRemoved) {
#ifdef _WIN32
    GTEST_SKIP() << "a write that fails is made with RLIMIT_FSIZE, which Windows lacks";
#else
    TestLog log;
    {
        // Ten bytes cannot hold the header, so create fails partway through writing it.
        FileSizeLimit limit(10);
        EXPECT_FALSE(TestLogCreate(TestLogKind::PowerCutTest, log, errorText));
    }
    // The file create made is removed again. The sentence names it, and the log is left closed.
    EXPECT_FALSE(std::filesystem::exists("powercut_log1.txt"));
    EXPECT_NE(errorText.find("powercut_log1.txt"), std::string::npos) << errorText;
    EXPECT_FALSE(log.file.IsOpen());
#endif
}

TEST_F(TestLogTest, AFullDiskIsNamedAsTheCause) {
#ifdef _WIN32
    GTEST_SKIP() << "a full disk is /dev/full, which Windows lacks";
#else
    TestLog log;
    // The name is set by hand because the problem sentence uses it. Writes to /dev/full fail with
    // ENOSPC.
    log.fileName = "cycle_log1.txt";
    log.file.handle = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_TRUE(log.file.IsOpen());
    EXPECT_FALSE(TestLogWriteRow(log, 1, "SUCCESS", "NONE"));
    TestLogClose(log);
    EXPECT_NE(log.problem.find("No space left on device; the disk is full: free some disk space"),
              std::string::npos)
        << log.problem;
#endif
}

// tm_year counts from 1900 and tm_mon from 0, so 11 is December. The date is month/day/year
// without leading zeros. The time uses a 12-hour clock with hour 0 shown as 12 AM and hour 12 as
// 12 PM.
TEST(LogTimeText, UsesTheSameFormsWhateverTheLocale) {
    std::tm when{};
    when.tm_year = 2026 - 1900;
    when.tm_mon = 11;
    when.tm_mday = 8;
    when.tm_hour = 15;
    when.tm_min = 7;
    when.tm_sec = 9;
    EXPECT_EQ(LogDateText(when), "12/8/2026");
    EXPECT_EQ(LogTimeText(when), "3:07:09 PM");
    when.tm_hour = 0;
    EXPECT_EQ(LogTimeText(when), "12:07:09 AM");
    when.tm_hour = 12;
    EXPECT_EQ(LogTimeText(when), "12:07:09 PM");
    when.tm_hour = 11;
    when.tm_mon = 0;
    when.tm_mday = 31;
    EXPECT_EQ(LogTimeText(when), "11:07:09 AM");
    EXPECT_EQ(LogDateText(when), "1/31/2026");
}

}  // namespace
}  // namespace varnholt

namespace varnholt {
namespace {

// A record rewritten while another reads it: every read finds the old text
// or the new one whole, never a piece, and no temporary file is left.
// Where no new file can be made (a full disk; here a folder in the way of
// the temporary file), the end of a run is still written into its record,
// over the start, in the room the start left; the end the longest word and
// count can take.
TEST_F(TestLogTest, ARunsEndReachesItsRecordWhenNoNewFileCanBeMade) {
    // Each word is tried as the run's ending in a fresh log, since each pass creates the next
    // numbered log.
    for (const char* ended : {"stopped", "disk_full", "write_failed"}) {
        TestLog log;
        ASSERT_TRUE(TestLogCreate(TestLogKind::CycleTest, log, errorText)) << errorText;
        RunRecord record;
        record.kind = "cycle";
        record.unit = std::string(64, 'U');
        record.lot = std::string(64, 'L');
        TestLogStartRecord(log, record);
        ASSERT_TRUE(log.recordKept);
        // The record kept beside the log, found by its name derived from the log's file name.
        const std::string name = RunRecordName(log.fileName);
        const auto size = std::filesystem::file_size(name);
        // A folder taking the temporary file's name means the end cannot go through a new file.
        std::filesystem::create_directory("." + name + ".tmp");
        TestLogEndRecord(log, ended, 8'999'999'999'999'999);
        TestLogClose(log);
        // The same size shows the end was written in place, within the room the start left.
        EXPECT_EQ(std::filesystem::file_size(name), size) << ended;
        std::string problem;
        const auto read = ParseRunRecord(folder.Read(name), problem);
        ASSERT_TRUE(read) << ended << ": " << problem;
        EXPECT_EQ(read->ended, std::optional<std::string>(ended));
        EXPECT_EQ(read->lastCount, 8'999'999'999'999'999);
        EXPECT_EQ(read->unit, record.unit);
        // Ending the record also gives it an end time.
        EXPECT_TRUE(read->endedUtc.has_value());
    }
}

TEST(WriteFileWhole, AReaderNeverSeesATornRecord) {
#ifdef _WIN32
    GTEST_SKIP() << "the test's reader (std::ifstream) does not share deletion, so Windows "
                    "refuses the rename while it reads";
#endif
    testing::WorkingFolder folder;
    // The two texts differ in length and letter, so any mix or cut of them matches neither.
    const std::string a = "{\"which\": \"" + std::string(20000, 'a') + "\"}\n";
    const std::string b = "{\"which\": \"" + std::string(30000, 'b') + "\"}\n";
    FileFault fault;
    // With false, the write only creates: the first succeeds, and the second finds the file there
    // and fails.
    ASSERT_TRUE(WriteFileWhole("cycle_log1-run.json", a, false, fault)) << fault.message;
    EXPECT_FALSE(WriteFileWhole("cycle_log1-run.json", b, false, fault));  // never over one there
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0}, reads{0};
    // The reader reads the whole file again and again, and counts any text that is neither a nor b
    // as torn.
    std::thread reader([&] {
        while (!stop) {
            std::ifstream in("cycle_log1-run.json", std::ios::binary);
            const std::string text{std::istreambuf_iterator<char>(in), {}};
            if (text != a && text != b) ++torn;
            ++reads;
        }
    });
    // With true, the file is replaced each time, 300 times, alternating b, a, b, ...
    for (int i = 0; i < 300; ++i) {
        ASSERT_TRUE(WriteFileWhole("cycle_log1-run.json", i % 2 ? a : b, true, fault))
            << fault.message;
    }
    stop = true;
    reader.join();
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    EXPECT_GT(reads, 0);
    // No name holding ".tmp" is left in the folder.
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos);
    }
}

}  // namespace
}  // namespace varnholt
