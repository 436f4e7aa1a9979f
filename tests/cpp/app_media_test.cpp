// The media store on a temporary data folder: the name and number readers, the append protocol,
// the zqmedia answers, and the loopback listener over real HTTP on 127.0.0.1.
#include <sys/resource.h>
#include <sys/stat.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/media_listener.h"
#include "app/media_scheme.h"
#include "app/media_store.h"
#include "base/runtime.h"
#include "../fixtures/descriptors.h"

namespace fs = std::filesystem;

namespace {

fs::path fresh_dir() {
  // mkdtemp fills in the XXXXXX in place and creates the folder, so each test starts with its own
  // empty data folder.
  std::string t = (fs::temp_directory_path() / "zq-media-XXXXXX").string();
  return fs::path(mkdtemp(t.data()));
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void spit(const fs::path& p, const std::string& bytes) {
  // Creates any missing parent folders and overwrites the file; used both for fixture files and
  // for putting a file where a folder must go.
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Distinct bytes at every position, so a slice from the wrong place shows.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  // Byte i is (7i + i/251) mod 256, so the sequence does not repeat every 256 bytes: i=1 gives 7,
  // and i=251 gives 1757 + 1 = 1758, which is 222.
  for (size_t i = 0; i < n; ++i) s[i] = char((i * 7 + i / 251) & 0xff);
  return s;
}

Call chunk(const std::string& name, const std::string& offset, const std::string& body) {
  // Builds the raw form media_put takes: the bytes as the body, with the name and offset as text
  // headers.
  Call c;
  c.name = "media_put";
  c.raw = true;
  c.body = body;
  c.headers["x-name"] = name;
  c.headers["x-offset"] = offset;
  return c;
}

std::string put_error(const std::optional<fs::path>& data, const Call& c) {
  // Turns a refusal into its message so tests can compare wording; a call that succeeds yields (no
  // error), and other exception types still propagate.
  try {
    media_put(data, c);
  } catch (const CommandError& e) {
    return e.what();
  }
  return "(no error)";
}

std::string header_of(const HttpReply& r, const std::string& name) {
  // An exact, case-sensitive match that returns the first header of that name, or (none) when
  // there is none.
  for (auto& [k, v] : r.headers)
    if (k == name) return v;
  return "(none)";
}

std::vector<std::string> header_names(const HttpReply& r) {
  // Keeps the reply's order, so comparing with a list checks order as well as presence.
  std::vector<std::string> out;
  for (auto& [k, _] : r.headers) out.push_back(k);
  return out;
}

}  // namespace

TEST(MediaName, Rule) {
  const std::string stem64(64, 'a');
  // Extensions match in any case, as MOV and FlAc show.
  for (std::string ok : {"clip.mp4", "A_b-9.MOV", "A.MP4", "x.m4v", "x.webm", "x.mp3", "x.wav", "x.m4a", "x.aac",
                         "x.ogg", "x.FlAc"})
    EXPECT_TRUE(is_media_name(ok)) << ok;
  // A 64-character stem is the longest allowed; the same stem with one more character is refused
  // below.
  EXPECT_TRUE(is_media_name(stem64 + ".mp4"));
  // The length-6 constructor keeps the embedded NUL, which a plain literal would cut off, so a
  // name with a NUL inside is really tested.
  for (std::string bad : std::vector<std::string>{"a.b.mp4", ".mp4", "clip", "clip.mkv", "clip.mp4 ", "cl\xc3\xadp.mp4", "../x.mp4", "a/b.mp4",
                          "clip.", "", "clip.mp4.txt", "x.txt", "clip.mp44", std::string("a\0.mp4", 6)})
    EXPECT_FALSE(is_media_name(bad)) << bad;
  EXPECT_FALSE(is_media_name(stem64 + "a.mp4"));
}

TEST(MediaName, UnsignedDecimal) {
  struct Case {
    const char* text;
    std::optional<uint64_t> want;
  } cases[] = {{"0", 0},       {"+0", 0},         {"123", 123},  {"18446744073709551615", UINT64_MAX},
               {"-0", {}},     {"+", {}},         {"", {}},      {" 0", {}},
               {"0 ", {}},     {"1e3", {}},       {"++1", {}},   {"18446744073709551616", {}},
               {"99999999999999999999", {}}};
  // Accepted: digits with at most one leading plus, up to UINT64_MAX. Refused: a minus even on
  // zero, spaces, an exponent, and any value past 2^64 - 1.
  for (auto& c : cases) EXPECT_EQ(parse_u64_decimal(c.text), c.want) << '"' << c.text << '"';
}

TEST(MediaStore, AppendProtocol) {
  const fs::path data = fresh_dir(), file = data / "media" / "clip.mp4";
  // media_put returns the file's length after the chunk, and each offset must equal that length; a
  // leading plus, as in +3, reads as 3.
  EXPECT_EQ(media_put(data, chunk("clip.mp4", "0", "abc")), 3u);
  EXPECT_EQ(media_put(data, chunk("clip.mp4", "+3", "defg")), 7u);
  EXPECT_EQ(slurp(file), "abcdefg");
  // a chunk sent twice, or one ahead of the end, changes nothing
  EXPECT_EQ(put_error(data, chunk("clip.mp4", "3", "xx")), "chunk out of order (3 != 7)");
  EXPECT_EQ(put_error(data, chunk("clip.mp4", "9", "xx")), "chunk out of order (9 != 7)");
  EXPECT_EQ(slurp(file), "abcdefg");
  // offset 0 starts the file anew
  EXPECT_EQ(media_put(data, chunk("clip.mp4", "0", "xyz")), 3u);
  EXPECT_EQ(slurp(file), "xyz");
  // an empty file is one empty chunk
  EXPECT_EQ(media_put(data, chunk("empty.wav", "0", "")), 0u);
  EXPECT_TRUE(fs::exists(data / "media" / "empty.wav"));
  EXPECT_EQ(fs::file_size(data / "media" / "empty.wav"), 0u);
  // the case of the name is kept
  EXPECT_EQ(media_put(data, chunk("A.MP4", "0", "1")), 1u);
  EXPECT_TRUE(fs::exists(data / "media" / "A.MP4"));
}

// A copy that says its whole length stays aside (NAME.part, never served) until its last byte.
TEST(MediaStore, ACopyOfKnownLengthAppearsWhole) {
  const fs::path data = fresh_dir(), media = data / "media";
  auto sized = [](const std::string& off, const std::string& body, const std::string& whole) {
    Call c = chunk("clip.mp4", off, body);
    c.headers["x-length"] = whole;
    return c;
  };
  // With x-length the bytes go to clip.mp4.part, and clip.mp4 stays absent until the copy reaches
  // 7 bytes.
  EXPECT_EQ(media_put(data, sized("0", "abc", "7")), 3u);
  EXPECT_FALSE(fs::exists(media / "clip.mp4"));
  EXPECT_EQ(slurp(media / "clip.mp4.part"), "abc");
  // 3 bytes held plus 5 would give 8, past the stated 7, so the chunk is refused and the .part
  // keeps 3 bytes.
  EXPECT_EQ(put_error(data, sized("3", "defgh", "7")), "chunk past the end of the file");
  EXPECT_EQ(put_error(data, sized("5", "d", "7")), "chunk out of order (5 != 3)");
  EXPECT_EQ(put_error(data, sized("3", "d", "x")), "bad length");
  // The chunk that brings the copy to exactly 7 bytes moves it into place under the real name.
  EXPECT_EQ(media_put(data, sized("3", "defg", "7")), 7u);
  EXPECT_EQ(slurp(media / "clip.mp4"), "abcdefg");
  EXPECT_FALSE(fs::exists(media / "clip.mp4.part"));
  // A stated length of 0 with one empty chunk completes at once: the final name exists after that
  // single call.
  EXPECT_EQ(media_put(data, [&] { Call c = sized("0", "", "0"); c.headers["x-name"] = "e.wav"; return c; }()), 0u);
  EXPECT_TRUE(fs::exists(media / "e.wav"));

  // a copy cut off by a stop of the app is swept at the next start; nothing else is
  EXPECT_EQ(media_put(data, sized("0", "ab", "9")), 2u);
  spit(media / "notes.txt.part", "kept: not a side file of ours");
  // The count is of files removed: only clip.mp4.part here, while the finished clip.mp4 and
  // notes.txt.part stay.
  EXPECT_EQ(media_sweep_partial(data), 1u);
  EXPECT_FALSE(fs::exists(media / "clip.mp4.part"));
  EXPECT_TRUE(fs::exists(media / "clip.mp4"));
  EXPECT_TRUE(fs::exists(media / "notes.txt.part"));
  // Without a data folder there is nothing to sweep, and no error.
  EXPECT_EQ(media_sweep_partial(std::nullopt), 0u);
  // removing a name removes a copy of it still under way
  EXPECT_EQ(media_put(data, sized("0", "ab", "9")), 2u);
  Call del;
  del.name = "media_delete";
  del.args = json{{"name", "clip.mp4"}};
  media_delete(data, del);
  EXPECT_FALSE(fs::exists(media / "clip.mp4.part"));
  EXPECT_FALSE(fs::exists(media / "clip.mp4"));
}

// A write that fails part-way (here the file-size limit stands in for a full disk) leaves no
// partial file behind, with either form of copy.
TEST(MediaStore, AFailedWriteRemovesItsFile) {
  const fs::path data = fresh_dir(), media = data / "media";
  // Ignoring SIGXFSZ turns a write past the file-size limit into an error (EFBIG, error 27)
  // instead of ending the test process.
  signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit low = old;
  // 4096 bytes is well under the 10000-byte body, so each write fails part-way through.
  low.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
  const std::string body(10000, 'x');
  const std::string plain = put_error(data, chunk("big.mp4", "0", body));
  Call sized = chunk("big2.mp4", "0", body);
  sized.headers["x-length"] = "20000";
  const std::string aside = put_error(data, sized);
  // The old limit is restored before the checks, so the rest of the process writes normally.
  setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_NE(plain.find("(os error 27)"), std::string::npos) << plain;
  EXPECT_NE(aside.find("(os error 27)"), std::string::npos) << aside;
  EXPECT_FALSE(fs::exists(media / "big.mp4"));
  EXPECT_FALSE(fs::exists(media / "big2.mp4.part"));
}

TEST(MediaStore, PutRefusalsInOrder) {
  const fs::path data = fresh_dir();
  spit(data / "media" / "keep.mp4", "12345");
  Call json_call = chunk("keep.mp4", "5", "x");
  json_call.raw = false;
  // The checks run in the order raw form, name, offset; each call here trips one of them.
  EXPECT_EQ(put_error(data, json_call), "expected raw bytes");
  Call no_name = chunk("keep.mp4", "5", "x");
  no_name.headers.erase("x-name");
  EXPECT_EQ(put_error(data, no_name), "bad media name");
  Call no_offset = chunk("keep.mp4", "0", "x");
  no_offset.headers.erase("x-offset");
  EXPECT_EQ(put_error(data, no_offset), "bad offset");
  // a bad name is reported before a bad offset
  EXPECT_EQ(put_error(data, chunk("keep.txt", "-1", "x")), "bad media name");
  EXPECT_EQ(put_error(data, chunk("keep\x7f.mp4", "0", "x")), "bad media name");
  EXPECT_EQ(put_error(data, chunk("keep.mp4", "0\x01", "x")), "bad offset");
  EXPECT_EQ(put_error(data, chunk("keep.mp4", "-0", "x")), "bad offset");
  // None of the refusals touched the existing file.
  EXPECT_EQ(slurp(data / "media" / "keep.mp4"), "12345");
  // no data folder; a media folder that cannot be made (a file in its place)
  EXPECT_EQ(put_error(std::nullopt, chunk("keep.mp4", "0", "x")), "the application data folder is unknown");
  const fs::path blocked = fresh_dir();
  // A file named media stands where the folder must be, so creating the folder fails with an OS
  // error whose number is left unchecked.
  spit(blocked / "media", "not a folder");
  EXPECT_NE(put_error(blocked, chunk("keep.mp4", "0", "x")).find("(os error"), std::string::npos);
  // the file cannot be opened: a folder holds its name
  fs::create_directories(data / "media" / "dir.mp4");
  // Opening a folder for writing fails with EISDIR, error 21, and the system's text comes through
  // unchanged.
  EXPECT_EQ(put_error(data, chunk("dir.mp4", "0", "x")), "Is a directory (os error 21)");
}

TEST(MediaStore, Delete) {
  const fs::path data = fresh_dir();
  spit(data / "media" / "gone.webm", "abc");
  Call c;
  c.name = "media_delete";
  c.args = {{"name", "gone.webm"}};
  media_delete(data, c);
  EXPECT_FALSE(fs::exists(data / "media" / "gone.webm"));
  media_delete(data, c);  // already gone: no error
  c.args = {{"name", "x.txt"}};
  EXPECT_THROW(
      {
        try {
          media_delete(data, c);
        } catch (const CommandError& e) {
          EXPECT_STREQ(e.what(), "bad media name");
          throw;
        }
      },
      CommandError);
}

TEST(MediaScheme, SliceChoice) {
  // kMediaSliceMax is the most bytes one answer carries, 4194304 as the Content-Range checks
  // further down show; L10 is a 10 MiB file, more than one slice.
  const uint64_t M4 = kMediaSliceMax, L10 = 10485760;
  struct Case {
    const char* range;  // nullptr: no Range header
    uint64_t length, cap;
    bool ok, partial;
    uint64_t start, end;
  } cases[] = {
      {nullptr, 10, M4, true, false, 0, 9},
      {nullptr, M4, M4, true, false, 0, M4 - 1},
      {nullptr, M4 + 1, M4, true, true, 0, M4 - 1},
      {nullptr, 0, M4, false, false, 0, 0},
      {"bytes=0-", L10, M4, true, true, 0, M4 - 1},
      {"bytes=8388608-", L10, M4, true, true, 8388608, L10 - 1},
      // a suffix is the last N bytes, the whole file when N is more, none when N is 0
      {"bytes=-500", 1000, M4, true, true, 500, 999},
      {"bytes=-5", 10, M4, true, true, 5, 9},
      {"bytes= -2000 ", 1000, M4, true, true, 0, 999},
      {"bytes=-0", 1000, M4, false, true, 0, 0},
      {"bytes=-5", 0, M4, false, true, 0, 0},
      {"bytes=-8388608", L10, M4, true, true, L10 - 8388608, L10 - 8388608 + M4 - 1},
      {"bytes=-5", 1000, UINT64_MAX, true, true, 995, 999},
      {"bytes=-x", 1000, M4, true, true, 0, 999},
      // a list of ranges is answered as a request without one, never as one of its parts
      {"bytes=0-99,200-299", 1000, M4, true, false, 0, 999},
      {"bytes=500-599,0-9", 1000, M4, true, false, 0, 999},
      {"bytes=-5,0-1", 1000, M4, true, false, 0, 999},
      {"bytes=0-9,20-29", L10, M4, true, true, 0, M4 - 1},
      {"bytes= 5 - 7 ", 1000, M4, true, true, 5, 7},
      {"bytes=+5-+7", 1000, M4, true, true, 5, 7},
      {"bytes=", 1000, M4, true, true, 0, 999},
      {"Bytes=0-9", 1000, M4, true, false, 0, 999},
      {"bytes=0-9\x01", 1000, M4, true, false, 0, 999},
      {"bytes=20-", 10, M4, false, true, 20, 9},
      {"bytes=10-", 10, M4, false, true, 10, 9},
      {"bytes=100-50", 1000, M4, false, true, 100, 50},
      {"bytes=0-0", 0, M4, false, true, 0, 0},
      // a start near 2^64 saturates instead of wrapping round to a small end
      {"bytes=18446744073709551615-", 1000, M4, false, true, UINT64_MAX, 999},
      {"bytes=18446744073709551614-", UINT64_MAX, M4, true, true, UINT64_MAX - 1, UINT64_MAX - 1},
      // the listener's form: no cut
      {nullptr, L10, UINT64_MAX, true, false, 0, L10 - 1},
      {"bytes=0-", L10, UINT64_MAX, true, true, 0, L10 - 1},
      {"bytes=100-50", 1000, UINT64_MAX, false, true, 100, 50},
  };
  for (auto& c : cases) {
    // A nullptr in the table becomes an absent header, which differs from an empty one.
    std::optional<std::string> range;
    if (c.range) range = c.range;
    // Worked cases: with no Range on a file of M4 + 1 bytes, a 206 of bytes 0 to M4 - 1;
    // bytes=-8388608 on L10 starts at 10485760 - 8388608 = 2097152 and ends at 2097152 + M4 - 1,
    // because the cap still cuts it; bytes=8388608- on L10 leaves 2097152 bytes, under the cap, so
    // it runs to the end.
    MediaSlice s = choose_media_slice(range, c.length, c.cap);
    const std::string what = std::string(c.range ? c.range : "(none)") + " on " + std::to_string(c.length);
    // An unreadable header falls back two ways: a wrong unit (Bytes) or a control byte answers as
    // if there were no Range, while a bad spec such as bytes=-x or bytes= is still partial but
    // covers the whole file.
    EXPECT_EQ(s.satisfiable, c.ok) << what;
    // For an unsatisfiable case only that flag is checked; the partial, start and end given for
    // such rows are not compared.
    if (!c.ok) continue;
    EXPECT_EQ(s.partial, c.partial) << what;
    EXPECT_EQ(s.start, c.start) << what;
    EXPECT_EQ(s.end, c.end) << what;
  }
}

TEST(MediaScheme, Answers) {
  const fs::path data = fresh_dir();
  // One byte over a slice, so a plain GET must be cut to a 206 of M4 bytes out of 4194305.
  const std::string big = pattern(size_t(kMediaSliceMax) + 1);
  spit(data / "media" / "big.mp4", big);
  spit(data / "media" / "ten.WAV", "0123456789");
  spit(data / "media" / "empty.ogg", "");
  const std::vector<std::string> full = {"Content-Type", "Accept-Ranges", "Content-Length",
                                         "Access-Control-Allow-Origin", "Access-Control-Expose-Headers"};
  auto get = [&](const std::string& path, std::map<std::string, std::string> h = {}, std::string method = "GET") {
    return serve_media_request(data, method, path, h);
  };

  HttpReply r = get("/ten.WAV");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "0123456789");
  EXPECT_EQ(header_names(r), full);
  EXPECT_EQ(header_of(r, "Content-Type"), "audio/wav");
  EXPECT_EQ(header_of(r, "Content-Length"), "10");
  EXPECT_EQ(header_of(r, "Access-Control-Expose-Headers"), "Content-Range, Accept-Ranges, Content-Length");
  // every method but OPTIONS alike: HEAD carries the same body to the web view
  HttpReply head = get("/ten.WAV", {}, "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, r.body);
  EXPECT_EQ(head.headers, r.headers);

  // Repeated leading slashes and the query are ignored when the name is picked.
  r = get("///big.mp4?x=1");
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(header_of(r, "Content-Range"), "bytes 0-4194303/4194305");
  EXPECT_EQ(r.body, big.substr(0, size_t(kMediaSliceMax)));

  // From 4194300 to the end is 5 bytes, under the cap, so the range is served whole, and
  // Content-Range follows the five usual headers.
  r = get("/big.mp4", {{"range", "bytes=4194300-"}});
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(header_of(r, "Content-Range"), "bytes 4194300-4194304/4194305");
  EXPECT_EQ(header_of(r, "Content-Length"), "5");
  EXPECT_EQ(r.body, big.substr(4194300));
  auto names = full;
  names.push_back("Content-Range");
  EXPECT_EQ(header_names(r), names);

  // An unsatisfiable range gets 416 with only Content-Range and the CORS header; an empty file is
  // 416 even without a Range, since it has no byte to serve.
  r = get("/ten.WAV", {{"range", "bytes=20-"}});
  EXPECT_EQ(r.status, 416);
  EXPECT_EQ(r.headers, (HeaderList{{"Content-Range", "bytes */10"}, {"Access-Control-Allow-Origin", "*"}}));
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(get("/empty.ogg").status, 416);
  EXPECT_EQ(header_of(get("/empty.ogg"), "Content-Range"), "bytes */0");
  EXPECT_EQ(get("/ten.WAV", {{"range", "bytes=7-3"}}).status, 416);

  const HeaderList bare = {{"Access-Control-Allow-Origin", "*"}};
  // Names are checked after percent-decoding, so an encoded slash, a parent step or a NUL gives
  // 400 with only the CORS header, as do a non-media name and the bare root.
  for (std::string bad : {"/%2Fbig.mp4", "/..%2Fbig.mp4", "/big%00.mp4", "/big.txt", "/"}) {
    r = get(bad);
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_EQ(r.headers, bare) << bad;
  }
  EXPECT_EQ(get("/big%2Emp4").status, 206);  // an encoded dot decodes to a valid name
  r = get("/missing.mp4");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.headers, bare);
  // No data folder is a failure of the server, 500, not a missing file.
  EXPECT_EQ(serve_media_request(std::nullopt, "GET", "/ten.WAV", {}).status, 500);

  r = get("/whatever", {}, "OPTIONS");
  EXPECT_EQ(r.status, 204);
  // The preflight allows Range as a request header and may be cached for 86400 seconds, one day.
  EXPECT_EQ(r.headers, (HeaderList{{"Access-Control-Allow-Origin", "*"},
                                   {"Access-Control-Allow-Methods", "GET, HEAD, OPTIONS"},
                                   {"Access-Control-Allow-Headers", "Range"},
                                   {"Access-Control-Max-Age", "86400"}}));

  EXPECT_EQ(media_mime("a.MOV"), "video/quicktime");
  EXPECT_EQ(media_mime("a.aac"), "audio/mp4");
  EXPECT_EQ(media_mime("a.flac"), "audio/flac");
  EXPECT_EQ(media_mime("a.m4v"), "video/mp4");
}

// ---- the loopback listener ---------------------------------------------------------------

namespace {

struct HttpAnswer {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

// One request on its own connection; reads until the server closes or Content-Length is met.
HttpAnswer http_get(uint16_t port, const std::string& target, const std::string& extra = "",
                    const std::string& method = "GET") {
  namespace asio = boost::asio;
  // A fresh io_context per call keeps each request on its own connection; all reads block.
  asio::io_context io;
  asio::ip::tcp::socket s(io);
  s.connect({asio::ip::address_v4::loopback(), port});
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extra + "\r\n";
  asio::write(s, asio::buffer(req));
  std::string all;
  boost::system::error_code ec;
  char buf[65536];
  for (;;) {
    // read_some can return bytes together with an error such as end of file, so the bytes are
    // appended before the error is checked.
    size_t n = s.read_some(asio::buffer(buf), ec);
    all.append(buf, n);
    if (ec) break;
  }
  HttpAnswer a;
  const size_t end = all.find("\r\n\r\n");
  if (end == std::string::npos) return a;
  std::istringstream head(all.substr(0, end));
  std::string line;
  std::getline(head, line);
  // The status code sits at offset 9, after "HTTP/1.1 ", e.g. 206 from HTTP/1.1 206 Partial
  // Content.
  a.status = std::stoi(line.substr(9, 3));
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t c = line.find(':');
    if (c == std::string::npos) continue;
    std::string k = line.substr(0, c);
    // Names are lower-cased so lookups ignore the server's casing; a repeated header keeps its
    // last value.
    for (char& ch : k) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    a.headers[k] = line.substr(line.find_first_not_of(' ', c + 1));
  }
  // Everything after the blank line is body, including any bytes past Content-Length.
  a.body = all.substr(end + 4);
  return a;
}

}  // namespace

TEST(MediaListener, ServesWholeFilesUnderTheKey) {
  const fs::path data = fresh_dir();
  // The listener has no cap, so it must send the whole file in one 200, unlike the scheme's capped
  // answer.
  const std::string big = pattern(size_t(kMediaSliceMax) * 2 + 12345);  // three slices
  spit(data / "media" / "big.webm", big);
  spit(data / "media" / "ten.mp3", "0123456789");
  Runtime rt(2);
  // Two worker threads serve the listener, and the lambda gives it this test's data folder.
  auto listener = std::make_shared<MediaListener>(rt.io(), [data] { return std::optional<fs::path>(data); });
  ASSERT_EQ(listener->open(), "");
  ASSERT_NE(listener->port(), 0);
  // The key is a 32-character path prefix; the base URL is loopback, the chosen port, then the
  // key.
  EXPECT_EQ(listener->key().size(), 32u);
  EXPECT_EQ(listener->base(), "http://127.0.0.1:" + std::to_string(listener->port()) + "/" + listener->key() + "/");
  const std::string k = "/" + listener->key() + "/";

  HttpAnswer a = http_get(listener->port(), k + "big.webm");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.headers["content-length"], std::to_string(big.size()));
  EXPECT_EQ(a.headers["content-type"], "video/webm");
  EXPECT_EQ(a.headers.count("content-range"), 0u);
  // EXPECT_TRUE rather than EXPECT_EQ keeps a mismatch from printing megabytes of body; only the
  // size is reported.
  EXPECT_TRUE(a.body == big) << "body of " << a.body.size() << " bytes";

  a = http_get(listener->port(), k + "big.webm?t=1", "Range: bytes=100-\r\n");
  EXPECT_EQ(a.status, 206);
  EXPECT_EQ(a.headers["content-range"], "bytes 100-" + std::to_string(big.size() - 1) + "/" + std::to_string(big.size()));
  EXPECT_TRUE(a.body == big.substr(100));

  a = http_get(listener->port(), k + "ten.mp3", "Range: bytes=2-4\r\n");
  EXPECT_EQ(a.status, 206);
  EXPECT_EQ(a.body, "234");
  a = http_get(listener->port(), k + "ten.mp3", "Range: bytes=-5\r\n");
  EXPECT_EQ(a.status, 206);
  EXPECT_EQ(a.headers["content-range"], "bytes 5-9/10");
  EXPECT_EQ(a.body, "56789");
  // A list of ranges gets 200 with the whole file, as in the scheme handler.
  a = http_get(listener->port(), k + "ten.mp3", "Range: bytes=6-7,1-2\r\n");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "0123456789");
  // only the app's own pages may read what it answers
  EXPECT_EQ(a.headers["access-control-allow-origin"], "app://localhost");
  // Even a request without the key, which is refused, carries the app-only origin.
  EXPECT_EQ(http_get(listener->port(), "/ten.mp3").headers["access-control-allow-origin"], "app://localhost");
  EXPECT_EQ(http_get(listener->port(), k + "ten.mp3", "", "OPTIONS").headers["access-control-allow-origin"],
            "app://localhost");

  // Over real HTTP a HEAD gets the Content-Length of the full body but no body bytes.
  a = http_get(listener->port(), k + "ten.mp3", "", "HEAD");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.headers["content-length"], "10");
  EXPECT_EQ(a.body, "");

  a = http_get(listener->port(), k + "ten.mp3", "", "OPTIONS");
  EXPECT_EQ(a.status, 204);
  EXPECT_EQ(a.headers["access-control-allow-headers"], "Range");
  EXPECT_EQ(a.headers.count("content-length"), 0u);

  EXPECT_EQ(http_get(listener->port(), k + "ten.mp3", "Range: bytes=10-\r\n").headers["content-range"], "bytes */10");
  EXPECT_EQ(http_get(listener->port(), k + "ten.mp3", "Range: bytes=10-\r\n").status, 416);
  EXPECT_EQ(http_get(listener->port(), k + "nope.mp3").status, 404);
  EXPECT_EQ(http_get(listener->port(), k + "..%2Fx.mp3").status, 400);
  // without the key, or with a wrong one, nothing is served
  std::string wrong = listener->key();
  // Changing only the first character always gives a different key of the same length: an a
  // becomes b, anything else becomes a.
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  // Refused targets: no key, a wrong key, the key without its slash before the name, the key
  // folder itself and the root; all are 404, so a missing key looks like a missing file.
  for (std::string t : std::vector<std::string>{"/ten.mp3", "/" + wrong + "/ten.mp3", "/" + listener->key() + "ten.mp3", k, "/"})
    EXPECT_EQ(http_get(listener->port(), t).status, 404) << t;
  listener->close();
}

TEST(MediaListener, KeepAliveServesOneRequestAfterAnother) {
  const fs::path data = fresh_dir();
  spit(data / "media" / "ten.mp3", "0123456789");
  // One thread must serve both requests on the one connection, one after the other.
  Runtime rt(1);
  auto listener = std::make_shared<MediaListener>(rt.io(), [data] { return std::optional<fs::path>(data); });
  ASSERT_EQ(listener->open(), "");
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::socket s(io);
  s.connect({asio::ip::address_v4::loopback(), listener->port()});
  const std::string t = "/" + listener->key() + "/ten.mp3";
  // Both requests go out in one write; the first has no Connection: close, so the connection stays
  // open, and the second closes it, so the read loop ends at EOF.
  std::string two = "GET " + t + " HTTP/1.1\r\nHost: x\r\nRange: bytes=0-1\r\n\r\n" + "GET " + t +
                    " HTTP/1.1\r\nHost: x\r\nRange: bytes=8-\r\nConnection: close\r\n\r\n";
  // the listener and the connection it accepted: none reaches a child process
  auto fds = descriptors_on_port(listener->port());
  // Waits up to 200 × 10 ms, two seconds, for both the listening and the accepted socket to show
  // up.
  for (int i = 0; i < 200 && fds.size() < 2; ++i) {  // the accept runs on the listener's thread
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    fds = descriptors_on_port(listener->port());
  }
  EXPECT_GE(fds.size(), 2u);
  for (auto [fd, inherited] : fds) EXPECT_FALSE(inherited) << "descriptor " << fd;
  asio::write(s, asio::buffer(two));
  std::string all;
  boost::system::error_code ec;
  char buf[4096];
  for (;;) {
    size_t n = s.read_some(asio::buffer(buf), ec);
    all.append(buf, n);
    if (ec) break;
  }
  // The first answer's two-byte body 01 is followed at once by the second status line, so the
  // answers came in order with no stray bytes between them.
  const size_t first = all.find("\r\n\r\n01HTTP/1.1 206");
  EXPECT_NE(first, std::string::npos) << all;
  // bytes=8- on ten bytes covers bytes 8 and 9, the last bytes on the wire.
  EXPECT_EQ(all.substr(all.size() - 6), "\r\n\r\n89") << all;
  listener->close();
}
