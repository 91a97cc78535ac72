// Line cleaning and line assembly: known answers for the cleaned form, and
// the same readings however the stream is cut into chunks.
#include "acquisition/line_receiver.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

struct CleanCase {
  std::string raw;
  std::string cleaned;
};

TEST(CleanLineTest, GivesTheCleanedForm) {
  const CleanCase cases[] = {
      {"12.50\t-3.25", "12.50|-3.25|"},
      {"12.50\t-3.25\r", "12.50|-3.25|"},  // the CR of a CR LF line end
      {"12.50|-3.25", "12.50|-3.25|"},     // a bar sent by the board separates too
      {"1 2.5 \t -3", "12.5|-3|"},
      {"12.5 -3", "12.5-3|"},  // one field, not a readable number
      {"", ""},
      {"\r", ""},
      {" \t"
       " ",
       "||"},  // a tab is a separator, never trimmed
      {"  \r", ""},
      {std::string("\x01\x1b \x1f\x7f\r", 6), "\x7f|"},
      {"1\x1b"
       "2\t3",
       "12|3|"},  // an escape inside a number is dropped
      {std::string("\x00"
                   "5\t6\x00",
                   5),
       "5|6|"},
      // Codes 28 to 31 survive inside the line but are trimmed at its ends.
      {"\x1c"
       "5\x1c"
       "6\x1c",
       "5\x1c"
       "6|"},
      {"\t5\t", "|5||"},
      {"a\xc3\xb1o", "a\xc3\xb1o|"},  // bytes above 127 are kept as they are
  };
  for (const CleanCase& c : cases) {
    EXPECT_EQ(CleanLine(c.raw), c.cleaned) << "raw line \"" << c.raw << "\"";
  }
}

// The latest line and pending count after every prefix of `stream`, feeding
// it one byte at a time: the reference every other cut must agree with.
struct Trace {
  std::vector<std::string> linea;
  std::vector<std::size_t> pending;
};

Trace ByteByByte(const std::string& stream) {
  Trace trace;
  LineReceiver receiver;
  std::string linea;
  trace.linea.push_back(linea);
  trace.pending.push_back(receiver.pending_bytes());
  for (char c : stream) {
    receiver.Feed(std::string_view(&c, 1), &linea);
    trace.linea.push_back(linea);
    trace.pending.push_back(receiver.pending_bytes());
  }
  return trace;
}

// Feeds `stream` cut at `cuts` (ascending positions) and checks the state
// after each chunk against the reference.
void ExpectSameAsReference(const std::string& stream, const std::vector<std::size_t>& cuts,
                           const Trace& reference) {
  LineReceiver receiver;
  std::string linea;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= cuts.size(); ++i) {
    const std::size_t stop = i < cuts.size() ? cuts[i] : stream.size();
    receiver.Feed(std::string_view(stream).substr(start, stop - start), &linea);
    ASSERT_EQ(linea, reference.linea[stop]) << "after the chunk ending at byte " << stop;
    ASSERT_EQ(receiver.pending_bytes(), reference.pending[stop]) << "at byte " << stop;
    start = stop;
  }
}

// Every value the latest line is given while `stream` is fed byte by byte:
// one per completed line that counts, blank lines included.
std::vector<std::string> Readings(const std::string& stream) {
  const std::string untouched = "untouched";  // no cleaned line lacks the trailing bar
  LineReceiver receiver;
  std::vector<std::string> readings;
  for (char c : stream) {
    std::string linea = untouched;
    receiver.Feed(std::string_view(&c, 1), &linea);
    if (linea != untouched) readings.push_back(linea);
  }
  return readings;
}

void ExpectSplitAnywhere(const std::string& stream) {
  const Trace reference = ByteByByte(stream);
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    ExpectSameAsReference(stream, {cut}, reference);
    if (testing::Test::HasFatalFailure()) return;
  }
  std::mt19937 random(2023);
  std::uniform_int_distribution<std::size_t> size(1, 64);
  for (int round = 0; round < 200; ++round) {
    std::vector<std::size_t> cuts;
    for (std::size_t at = size(random); at < stream.size(); at += size(random)) cuts.push_back(at);
    ExpectSameAsReference(stream, cuts, reference);
    if (testing::Test::HasFatalFailure()) return;
  }
}

TEST(LineReceiverTest, GivesTheSameReadingsWhereverTheStreamIsCut) {
  // It starts with the tail of a line, as after a board reset on opening.
  const std::string stream =
      "3.00\t-1.50\r\n"
      "12.50\t-3.25\r\n"
      "\r\n"
      "7\t8\n"
      "1\x1b"
      "2\t3\r\n"
      "-15.00\t30.00\r\n"
      "  \r\n"
      "0.5\t-0.5\t9\r\n"
      "-1.5\t2.5";
  const Trace reference = ByteByByte(stream);
  const std::vector<std::string> expected = {"12.50|-3.25|",  "", "7|8|",       "12|3|",
                                             "-15.00|30.00|", "", "0.5|-0.5|9|"};
  EXPECT_EQ(Readings(stream), expected);
  EXPECT_EQ(reference.pending.back(), 8u);  // "-1.5\t2.5" waits for its line end
  ExpectSplitAnywhere(stream);
}

TEST(LineReceiverTest, DropsOverLongLinesWhereverTheStreamIsCut) {
  const std::string longest_kept = "9\t1" + std::string(4092, ' ') + "\r";  // 4096 bytes
  const std::string too_long = "8\t2" + std::string(4093, ' ') + "\r";      // 4097 bytes
  ASSERT_EQ(longest_kept.size(), kMaxPendingBytes);
  const std::string stream = "\n" + longest_kept + "\n" + "5\t5\r\n" + too_long + "\n6\t4\r\n";
  const Trace reference = ByteByByte(stream);
  const std::vector<std::string> expected = {"9|1|", "5|5|", "6|4|"};
  EXPECT_EQ(Readings(stream), expected);
  for (std::size_t pending : reference.pending) ASSERT_LE(pending, kMaxPendingBytes);
  ExpectSplitAnywhere(stream);
}

TEST(LineReceiverTest, TwoLinesInOneChunkGiveTheNewest) {
  LineReceiver receiver;
  std::string linea;
  receiver.Feed("\n", &linea);
  receiver.Feed("12.5\t-3\r\n7\t8\r\n", &linea);
  EXPECT_EQ(linea, "7|8|");
  // A newest line that is blank empties the latest line.
  receiver.Feed("1\t2\r\n\r\n", &linea);
  EXPECT_EQ(linea, "");
}

TEST(LineReceiverTest, BlankLinesEmptyTheLatestLine) {
  for (const char* blank : {"\r\n", "\n", "   \r\n", "\x1b\r\n"}) {
    LineReceiver receiver;
    std::string linea;
    receiver.Feed("\n12.5\t-3\r\n", &linea);
    ASSERT_EQ(linea, "12.5|-3|");
    receiver.Feed(blank, &linea);
    EXPECT_EQ(linea, "") << "after a line holding \"" << blank << "\"";
  }
}

TEST(LineReceiverTest, LinesEndedByLfAloneAreRead) {
  LineReceiver receiver;
  std::string linea;
  receiver.Feed("junk\n1\t2\n", &linea);
  EXPECT_EQ(linea, "1|2|");
  receiver.Feed("3\t4\n5\t", &linea);
  EXPECT_EQ(linea, "3|4|");
  receiver.Feed("6\n", &linea);
  EXPECT_EQ(linea, "5|6|");
}

TEST(LineReceiverTest, APartialLineIsNotAReading) {
  LineReceiver receiver;
  std::string linea = "1|1|";
  receiver.Feed("x\r\n-1", &linea);  // the first fragment, then the start of a line
  EXPECT_EQ(linea, "1|1|");
  receiver.Feed("5.00\t3", &linea);
  EXPECT_EQ(linea, "1|1|");
  receiver.Feed("", &linea);  // an empty chunk (a read that timed out) completes nothing
  EXPECT_EQ(linea, "1|1|");
  receiver.Feed("0.00\r", &linea);
  EXPECT_EQ(linea, "1|1|");
  receiver.Feed("\n", &linea);
  EXPECT_EQ(linea, "-15.00|30.00|");
}

TEST(LineReceiverTest, DropsTheFirstFragmentAfterReset) {
  std::string linea = "kept|";
  LineReceiver fresh;
  fresh.Feed("5\t-3\r\n", &linea);  // may be the tail of "-15\t-3"
  EXPECT_EQ(linea, "kept|");
  fresh.Feed("4\t2\r\n", &linea);
  EXPECT_EQ(linea, "4|2|");

  // Reset in the middle of a line: what was pending and the next fragment go.
  LineReceiver receiver;
  receiver.Feed("\n1\t2", &linea);
  receiver.Reset();
  EXPECT_EQ(receiver.pending_bytes(), 0u);
  receiver.Feed("3\t4\r\n9\t9", &linea);
  EXPECT_EQ(linea, "4|2|");
  receiver.Feed("\r\n", &linea);
  EXPECT_EQ(linea, "9|9|");
}

TEST(LineReceiverTest, GarbageWithoutLineEndsStaysBoundedAndTheNextLineIsRead) {
  std::mt19937 random(5);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string garbage;
  while (garbage.size() < 10 * 1024) {
    const char c = static_cast<char>(byte(random));
    if (c != '\n') garbage += c;
  }
  for (std::size_t chunk_size :
       {std::size_t{1}, std::size_t{100}, std::size_t{4096}, std::size_t{5000}, garbage.size()}) {
    LineReceiver receiver;
    std::string linea;
    receiver.Feed("\n1\t1\r\n", &linea);
    ASSERT_EQ(linea, "1|1|");
    for (std::size_t at = 0; at < garbage.size(); at += chunk_size) {
      receiver.Feed(std::string_view(garbage).substr(at, chunk_size), &linea);
      ASSERT_LE(receiver.pending_bytes(), kMaxPendingBytes) << "chunks of " << chunk_size;
    }
    EXPECT_EQ(linea, "1|1|");  // nothing completed a line
    // The line end closes the over-long line, which is dropped; the next
    // good line is read.
    receiver.Feed("\r\n12.5\t-3", &linea);
    EXPECT_EQ(linea, "1|1|") << "chunks of " << chunk_size;
    receiver.Feed("\r\n", &linea);
    EXPECT_EQ(linea, "12.5|-3|") << "chunks of " << chunk_size;
  }
}

}  // namespace
