// Route handlers of the sharing server: redirects, static phone files, login and info, the
// live read routes, the action relay and the NDI preview route.
#include <utility>  // before Boost 1.74's awaitable.hpp, which needs std::exchange

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <cstring>

#include "base/assets.h"
#include "base/runtime.h"
#include "base/time.h"
#include "web/chat.h"
#include "web/readers.h"
#include "web/server.h"

namespace asio = boost::asio;

namespace webroutes {

// Runs `fn` on the runtime's blocking pool and resumes with its reply, or rethrows whatever `fn`
// threw.
asio::awaitable<HttpReply> offload(Runtime& rt, std::function<HttpReply()> fn) {
  // The pool thread only fills the result and wakes a timer through the coroutine's own
  // executor; nothing the coroutine owns is touched from the pool. Routes run on their
  // connection's strand, so the wake-up cannot run before the wait below is armed.
  struct Slot {
    // Set never to expire, so the wait ends only when the pool's posted cancel arrives.
    explicit Slot(asio::any_io_executor ex) : wake(ex, asio::steady_timer::time_point::max()) {}
    asio::steady_timer wake;
    HttpReply reply;
    std::exception_ptr err;
  };
  // Shared between the coroutine and the pool task, so it outlives whichever of the two finishes
  // last.
  auto slot = std::make_shared<Slot>(co_await asio::this_coro::executor);
  rt.spawn_blocking([slot, work = std::move(fn)] {
    try {
      slot->reply = work();
    } catch (...) {
      slot->err = std::current_exception();
    }
    asio::post(slot->wake.get_executor(), [slot] { slot->wake.cancel(); });
  });
  boost::system::error_code ec;
  // The cancel ends the wait with an operation-aborted code, which is expected here and ignored.
  co_await slot->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  // An exception from `fn` surfaces in the coroutine as if thrown here.
  if (slot->err) std::rethrow_exception(slot->err);
  co_return std::move(slot->reply);
}

std::string fmt_snapshot_text(const std::string& snap) {
  // Wraps the published snapshot text, unparsed, beside the server's clock. At 1000 ms with
  // snapshot {} the body is {"now":1000,"snap":{}}. `snap` must itself be JSON text for the result
  // to be JSON.
  std::string out = "{\"now\":" + std::to_string(now_ms()) + ",\"snap\":";
  out.reserve(out.size() + snap.size() + 1);
  out += snap;
  out += '}';
  return out;
}

}  // namespace webroutes

namespace {

using webroutes::offload;

// The only action names a phone may relay. handle_action answers 400 for any other name once the
// caller has passed.
const std::array<const char*, 22> kWebActions = {
    "start",    "togglePause", "next",      "prev",      "goTo",        "addTime",     "setMessage", "setMessageFlash",
    "setHold",  "setMode",     "finish",    "setScreen", "nextPage",    "prevPage",    "goPage",     "clickNext",
    "clickPrev", "liveNote",   "setSlide",  "setClickers", "setMainLook", "setMainScreen"};

// The senders whose failed logins are counted apart in one minute.
constexpr size_t kLoginSenders = 4096;

Reply login_required() { return text_reply(401, "login required"); }

// For live data: no-store keeps the browser from reusing an old copy. json_plain, used for login
// and info, adds no such header.
Reply json_reply(std::string body) {
  return Reply{200, {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}}, std::move(body)};
}

Reply json_plain(const ojson& j) { return Reply{200, {{"Content-Type", "application/json"}}, dump_safe(j)}; }

}  // namespace

asio::awaitable<std::string> webroutes::emit_sync_to_main(const ServerState& st, json msg) {
  // Answers an empty string on success and the reason otherwise; without an emit hook there is
  // nothing to relay to.
  auto emit = st.env.emit_to;
  if (!emit) co_return "no control window to relay to";
  auto work = [emit, msg = std::move(msg)]() -> HttpReply {
    HttpReply r;
    // A false from the hook is the only failure. The 500 only carries the reason, which the last
    // line turns back into text.
    if (!emit("main", "qv-sync", msg)) r = HttpReply{500, {}, "window not found: main"};
    return r;
  };
  // (g++ 12 mishandles co_await inside a conditional expression, so this stays a plain if)
  HttpReply r;
  // With a runtime the hook runs on the blocking pool through offload, off the connection's
  // strand; without one it runs inline.
  if (st.env.runtime)
    r = co_await offload(*st.env.runtime, work);
  else
    r = work();
  co_return r.status == 500 ? r.body : std::string();
}

namespace {

using webroutes::emit_sync_to_main;

// 204 for a delivered relay, 500 with the reason otherwise.
Reply relay_reply(const std::string& failure) { return failure.empty() ? empty_reply(204) : text_reply(500, failure); }

// ---- static files ----------------------------------------------------------------------

const char* const kStaticPrefixes[] = {"web/",          "lib/",           "fonts/",           "css/fonts.css",
                                       "js/ndimedia.js", "vendor/qrcode.js", "vendor/fontawesome/"};

// Pictures and fonts are typed by their first bytes where they have a signature.
std::string sniff_mime(const std::string& b) {
  // `starts` checks the length first, so a short body is never compared past its end. An empty
  // answer means no signature matched, and serve_static then keeps the asset's stored type.
  auto starts = [&b](const char* sig, size_t n) { return b.size() >= n && std::memcmp(b.data(), sig, n) == 0; };
  if (starts("\x89PNG\r\n\x1a\n", 8)) return "image/png";
  if (starts("\xff\xd8\xff", 3)) return "image/jpeg";
  if (starts("GIF87a", 6) || starts("GIF89a", 6)) return "image/gif";
  if (b.size() >= 12 && starts("RIFF", 4) && std::memcmp(b.data() + 8, "WEBP", 4) == 0) return "image/webp";
  if (starts("\x00\x00\x01\x00", 4)) return "image/x-icon";
  if (starts("wOF2", 4)) return "font/woff2";
  if (starts("wOFF", 4)) return "font/woff";
  if (starts("\x00\x01\x00\x00", 4)) return "font/ttf";
  if (starts("OTTO", 4)) return "font/otf";
  return "";
}

Reply serve_static(const ServerState& st, const std::string& path) {
  // Any "..", even inside a name such as "a..b", is refused outright.
  if (path.find("..") != std::string::npos) return empty_reply(404);
  bool allowed = false;
  for (const char* p : kStaticPrefixes)
    if (path.compare(0, std::strlen(p), p) == 0) allowed = true;
  if (!allowed || !st.env.assets) return empty_reply(404);
  std::string key = path;
  if (!key.empty() && key.back() == '/') key.pop_back();
  while (!key.empty() && key.front() == '/') key.erase(key.begin());
  // Tried in order, first hit wins. "web/view" looks for "/web/view", then "/web/view.html", then
  // "/web/view/index.html"; "web/" is first trimmed to "web".
  for (const std::string& cand : {"/" + key, "/" + key + ".html", "/" + key + "/index.html"}) {
    if (auto hit = st.env.assets->lookup_exact(cand)) {
      // The sniffed type wins over the stored one for pictures and fonts, and nosniff then keeps
      // the browser from guessing another.
      std::string mime = sniff_mime(hit->bytes);
      if (mime.empty()) mime = hit->mime;
      return Reply{200,
                   {{"Content-Type", mime}, {"Cache-Control", "no-cache"}, {"X-Content-Type-Options", "nosniff"}},
                   std::move(hit->bytes)};
    }
  }
  return empty_reply(404);
}

// ---- login and info --------------------------------------------------------------------

asio::awaitable<Reply> handle_login(const Request& req, std::shared_ptr<ServerState> st) {
  // The usual refusals come first: 415, 400, or 422 for a duplicate member. The body must then be
  // an object with a string "password"; any other members are ignored.
  JsonBody jb = read_json_body(req.content_type, req.body);
  if (jb.refusal) co_return *jb.refusal;
  if (!jb.value.is_object())
    co_return shape_error(std::string("invalid type: ") + json_kind_name(jb.value) + ", expected struct LoginReq");
  auto pw = jb.value.find("password");
  if (pw == jb.value.end()) co_return shape_error("missing field `password`");
  if (!pw->is_string()) co_return shape_error(std::string("invalid type: ") + json_kind_name(*pw) + ", expected a string");
  const std::string password = pw->get<std::string>();

  // Each sender has a count of its own, so one that guesses locks out no one else. The attempt
  // is reserved in the same hold as the check, so parallel guesses cannot overrun the limit; a
  // successful login gives its reservation back.
  std::string sender = login_sender(*st, req);
  // Records the start of the window the reservation was taken in, so give_back refunds only that
  // window and never a newer one begun meanwhile.
  std::chrono::steady_clock::time_point window;
  {
    std::lock_guard<std::mutex> lk(st->login_mu);
    auto now = std::chrono::steady_clock::now();
    // Windows older than a minute are dropped before counting, which restarts that sender's count.
    std::erase_if(st->logins, [now](const auto& kv) { return now - kv.second.start > std::chrono::seconds(60); });
    // past that many senders in a minute the newcomers share one count: the map stays bounded
    if (st->logins.size() >= kLoginSenders && !st->logins.count(sender)) sender.clear();
    RateWindow& w = st->logins.try_emplace(sender, RateWindow{now, 0}).first->second;
    // Eight attempts per sender per window: the ninth within the minute gets 429 without being
    // checked.
    if (w.count >= 8) co_return text_reply(429, "Too many attempts. Wait a minute.");
    ++w.count;
    window = w.start;
  }
  auto give_back = [&st, &sender, window] {
    std::lock_guard<std::mutex> lk(st->login_mu);
    auto it = st->logins.find(sender);
    if (it != st->logins.end() && it->second.start == window && it->second.count > 0) --it->second.count;
  };

  {
    // Every checked attempt waits 300 ms after its reservation, so each guess costs time as well
    // as count; the wait's error is ignored.
    asio::steady_timer t(co_await asio::this_coro::executor);
    t.expires_after(std::chrono::milliseconds(300));
    boost::system::error_code ec;
    co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }

  // one-time code
  std::optional<Pass> redeemed;
  {
    std::lock_guard<std::mutex> lk(st->passes->mu);
    uint64_t now = uint64_t(now_ms());
    // A code is exactly six ASCII digits after trimming; anything else goes straight to the
    // passwords.
    std::string code = trim_white_space(password);
    bool six = code.size() == 6;
    for (char ch : code) six = six && ch >= '0' && ch <= '9';
    if (six) {
      for (const auto& p : st->passes->passes) {
        // A pass qualifies when it is not revoked, its code has six characters and matches in
        // constant time, the code has not expired (code_exp above now), and its token has at least
        // 16 characters.
        if (p.revoked || p.code.size() != 6 || !ct_equal(p.code, code) || p.code_exp <= now || p.token.size() <= 15)
          continue;
        // The first qualifying pass ends the search. The "id:code" entry makes each code
        // single-use: a second redemption leaves `redeemed` empty and falls through to the
        // passwords.
        if (st->passes->used_codes.insert(p.id + ":" + code).second) redeemed = p;
        break;
      }
    }
  }
  if (redeemed) {
    json msg = {{"type", "passUsed"}, {"id", redeemed->id}, {"code", redeemed->code}, {"from", "web"}};
    std::string ignored = co_await emit_sync_to_main(*st, std::move(msg));  // the desk may miss it
    (void)ignored;
    // A redeemed code refunds its attempt, as a correct password does.
    give_back();
    ojson r;
    r["token"] = redeemed->token;
    r["role"] = "pass";
    r["name"] = redeemed->name;
    // The pass's permission names go through the bit form and back before they are answered.
    r["perms"] = perm_names(perm_bits_of(redeemed->perms));
    co_return json_plain(r);
  }

  bool only;
  {
    std::lock_guard<std::mutex> lk(st->passes->mu);
    only = st->passes->only;
  }
  std::optional<SessionRole> role;
  // Checked first. An empty control password turns operator login off rather than matching an
  // empty entry.
  if (!st->control_password.empty() && ct_equal(password, st->control_password)) {
    role = SessionRole::control;
  } else if (!only && !st->view_password.empty() && ct_equal(password, st->view_password)) {
    // A configured view token is handed out as is, the same one to every viewer, instead of a new
    // session.
    if (!st->view_token.empty()) {
      give_back();
      ojson r;
      r["token"] = st->view_token;
      r["role"] = "view";
      co_return json_plain(r);
    }
    role = SessionRole::view;
  }
  // A wrong password keeps its reservation, so it counts toward the eight.
  if (!role)
    co_return text_reply(401, only ? "Wrong password or code (it may have been used or run out: ask for a new one)"
                                   : "Wrong password");
  give_back();
  // Only control and view roles reach here; pass holders got their pass's own token above.
  std::string token = issue_session(*st, *role);
  if (token.empty()) co_return text_reply(500, "The system random source failed. Try again.");
  ojson r;
  r["token"] = token;
  r["role"] = *role == SessionRole::control ? "control" : "view";
  co_return json_plain(r);
}

Reply handle_info(const Request& req, ServerState& st) {
  std::string token = extract_bearer_token(req.authorization);
  TokenAccess access = resolve_token_access(st, token);
  bool only;
  {
    std::lock_guard<std::mutex> lk(st.passes->mu);
    only = st.passes->only;
  }
  auto srole = session_role_of(st, token);
  bool is_pass = access.pass.has_value();
  std::string role;
  // A control session is reported in every mode, a view session only outside passes-only mode, and
  // a pass token as "pass"; any other token leaves the role empty.
  if (srole == SessionRole::control) role = "control";
  else if (srole == SessionRole::view && !only) role = "view";
  else if (is_pass) role = "pass";

  ojson screens = ojson::array();
  // Screens come from the listed pass with the token's id; a token whose pass is no longer listed
  // gets none.
  if (is_pass) {
    std::lock_guard<std::mutex> lk(st.passes->mu);
    for (const auto& p : st.passes->passes)
      if (p.id == access.pass->id) {
        for (const auto& s : p.screens) screens.push_back(s);
        break;
      }
  }
  ojson r;
  // True whenever a viewer must log in: a view password is set or only passes are accepted.
  r["viewPassword"] = !st.view_password.empty() || only;
  r["passesOnly"] = only;
  r["controlEnabled"] = !st.control_password.empty();
  r["role"] = role;
  r["perms"] = perm_names(access.perms);
  r["pass"] = is_pass ? access.pass->id : "";
  r["screens"] = std::move(screens);
  r["name"] = is_pass ? access.pass->name : "";
  r["now"] = uint64_t(now_ms());
  return json_plain(r);
}

// ---- live read routes ------------------------------------------------------------------

// Who may read each published blob; any other key is the view pages' own.
struct BlobPerm {
  const char* key;
  uint8_t mask;
};
// Chat, media, the library and the timeline have masks of their own; blob_mask gives every other
// key the view, remote and crew bits.
const BlobPerm kBlobPerms[] = {
    {"chat", PERM_CHAT},
    {"media", PERM_VIEW | PERM_REMOTE},
    {"library", PERM_REMOTE},
    {"timeline", PERM_CREW},
};

uint8_t blob_mask(const std::string& key) {
  for (const auto& b : kBlobPerms)
    if (key == b.key) return b.mask;
  return PERM_VIEW | PERM_REMOTE | PERM_CREW;
}

Reply handle_blob(const Request& req, ServerState& st, const std::string& key) {
  // A bad query is answered before the token is checked; a token without the key's permission then
  // gets 401.
  TokenQuery q = read_token_query(req.query);
  if (q.error) return *q.error;
  if (!token_has_perm(st, q.token, blob_mask(key))) return login_required();
  BlobStore::Text text = st.blobs->get(key);
  // An absent blob answers JSON null, without json_reply's no-store header.
  if (!text) return Reply{200, {{"Content-Type", "application/json"}}, "null"};
  if (key == "chat") {
    TokenAccess a = resolve_token_access(st, q.token);
    std::optional<std::string> pass;
    if (a.pass) pass = a.pass->id;
    // Only a token with CONTROL_PERMS sees the chat unfiltered; other callers are filtered by
    // their pass id, or by none.
    return json_reply(filter_chat_for_viewer(*text, a.perms == CONTROL_PERMS, pass));
  }
  if (key == "timeline" || key == "activity") {
    TokenAccess a = resolve_token_access(st, q.token);
    std::optional<std::vector<std::string>> depts;
    if (a.pass) {
      std::lock_guard<std::mutex> lk(st.passes->mu);
      for (const auto& p : st.passes->passes)
        if (p.id == a.pass->id) depts = p.depts;
    }
    const auto filter = key == "timeline" ? filter_timeline_for_viewer : filter_activity_for_viewer;
    return json_reply(filter(*text, a.perms == CONTROL_PERMS, depts ? &*depts : nullptr));
  }
  return json_reply(*text);
}

// ---- action ----------------------------------------------------------------------------

// An action request: {name, arg} or [name, arg].
std::optional<Reply> read_action_req(const json& v, std::string& name, json& arg) {
  if (v.is_object()) {
    auto n = v.find("name");
    if (n == v.end()) return shape_error("missing field `name`");
    if (!n->is_string()) return shape_error(std::string("invalid type: ") + json_kind_name(*n) + ", expected a string");
    name = n->get<std::string>();
    // In the object form "arg" is optional and stays null when absent; the array form needs
    // exactly [name, arg].
    if (auto a = v.find("arg"); a != v.end()) arg = *a;
  } else if (v.is_array()) {
    if (v.size() != 2)
      return shape_error("invalid length " + std::to_string(v.size()) + ", expected struct ActionReq with 2 elements");
    if (!v[0].is_string()) return shape_error(std::string("invalid type: ") + json_kind_name(v[0]) + ", expected a string");
    name = v[0].get<std::string>();
    arg = v[1];
  } else {
    return shape_error(std::string("invalid type: ") + json_kind_name(v) + ", expected struct ActionReq");
  }
  return std::nullopt;
}

asio::awaitable<Reply> handle_action(const Request& req, std::shared_ptr<ServerState> st) {
  std::string name;
  json arg = nullptr;
  PhoneCaller caller;
  // the operator's session while there is an operator password, or a pass that may use the remote
  auto may = [&st](const PhoneCaller& c) {
    if (!st->control_password.empty() && session_role_of(*st, c.token) == SessionRole::control) return true;
    return c.access.pass && (c.access.perms & PERM_REMOTE);
  };
  if (auto refused = read_phone_post(
          req, *st, [&](const json& v) { return read_action_req(v, name, arg); }, may, caller))
    co_return *refused;
  bool listed = false;
  // The name is checked only after the body and the caller passed, so an unknown action from a
  // caller without the right gets 401, not 400.
  for (const char* a : kWebActions) listed = listed || name == a;
  if (!listed) co_return text_reply(400, "action not allowed");
  json msg = {{"type", "action"}, {"name", name}, {"arg", arg}, {"from", "web"}};
  std::string failure = co_await emit_sync_to_main(*st, std::move(msg));
  co_return relay_reply(failure);
}

// ---- NDI preview -----------------------------------------------------------------------

// Unsigned decimal with an optional leading "+"; the reader's reason when it does not parse.
std::string read_unsigned(const std::string& s, uint64_t max) {
  // One leading '+' is allowed; "++1" fails as an invalid digit.
  std::string d = !s.empty() && s[0] == '+' ? s.substr(1) : s;
  if (d.empty()) return "cannot parse integer from empty string";
  uint64_t v = 0;
  for (char c : d) {
    if (c < '0' || c > '9') return "invalid digit found in string";
    unsigned dig = unsigned(c - '0');
    // Checks for overflow before multiplying. With max 255, v 25 and digit 6, (255-6)/10 is 24 and
    // 25 exceeds it, so 256 is refused. With digit 5 the limit is 25, so 255 passes.
    if (v > (max - dig) / 10) return "number too large to fit in target type";
    v = v * 10 + dig;
  }
  // Only the check is kept; the value itself is not returned.
  return "";
}

asio::awaitable<Reply> handle_ndi(const Request& req, std::shared_ptr<ServerState> st, const std::string& name) {
  std::map<std::string, std::string> members;
  // Only these four members are read; others are ignored, and a repeat of any of the four is a
  // 400.
  for (auto& [k, v] : parse_form(req.query)) {
    if (k != "token" && k != "since" && k != "full" && k != "q") continue;
    if (members.count(k)) co_return query_error("duplicate field `" + k + "`");
    members[k] = v;
  }
  if (auto it = members.find("since"); it != members.end()) {
    std::string why = read_unsigned(it->second, UINT64_MAX);
    if (!why.empty()) co_return query_error("since: " + why);
  }
  if (auto it = members.find("full"); it != members.end()) {
    std::string why = read_unsigned(it->second, 255);
    if (!why.empty()) co_return query_error("full: " + why);
  }
  std::string token = members.count("token") ? members["token"] : "";
  // A missing token is empty text and is checked like any other.
  if (!token_has_perm(*st, token, PERM_VIEW | PERM_REMOTE)) co_return login_required();
  auto hook = st->env.ndi_preview;
  // Without a preview hook the route answers 503, but only after the token passed.
  if (!hook) co_return empty_reply(503);
  members.erase("token");  // the preview needs no secret
  // The lambda holds its own copies of the name and members, since it may run on the pool while
  // this frame is suspended.
  auto work = [hook, name, members] { return hook(name, members); };
  HttpReply r;
  if (st->env.runtime)
    r = co_await offload(*st->env.runtime, work);
  else
    r = work();
  co_return r;
}

}  // namespace

std::string filter_chat_for_viewer(const std::string& text, bool operator_viewer,
                                   const std::optional<std::string>& pass) {
  // The operator sees the list unchanged. Everyone else gets it read leniently, and anything that
  // is not a list becomes "[]".
  if (operator_viewer) return text;
  json list = parse_json_published(text);
  if (list.is_discarded() || !list.is_array()) return "[]";
  json kept = json::array();
  for (const auto& m : list) {
    bool keep = false;
    // Every viewer keeps non-object entries and messages whose "to" is missing, not a string, or
    // empty. With a pass id, a message addressed to it or sent by it ("pass") is kept too; without
    // one, every addressed message is dropped. For pass "p1", {"to":"p2","pass":"p1"} stays and
    // {"to":"p2","pass":"p3"} goes.
    if (!m.is_object() || !m.contains("to")) keep = true;
    else if (!m["to"].is_string() || m["to"].get<std::string>().empty()) keep = true;
    else if (pass && m["to"].get<std::string>() == *pass) keep = true;
    else if (pass) {
      auto p = m.find("pass");
      std::string sender = p != m.end() && p->is_string() ? p->get<std::string>() : "";
      keep = sender == *pass;
    }
    if (keep) kept.push_back(m);
  }
  // A dump failure yields an empty list rather than an error reply.
  try {
    return dump_safe(kept);
  } catch (...) {
    return "[]";
  }
}

namespace webroutes {

asio::awaitable<Reply> handle(const RouteMatch& m, const Request& req, std::shared_ptr<ServerState> st) {
  switch (m.id) {
    // 307 keeps the request's method; param is the page named in the redirect table.
    case RouteId::redirect: co_return Reply{307, {{"Location", m.param}}, ""};
    case RouteId::info: co_return handle_info(req, *st);
    case RouteId::login: co_return co_await handle_login(req, st);
    case RouteId::snapshot: {
      TokenQuery q = read_token_query(req.query);
      if (q.error) co_return *q.error;
      if (!token_has_perm(*st, q.token, PERM_VIEW | PERM_REMOTE | PERM_CREW)) co_return login_required();
      co_return json_reply(fmt_snapshot_text(*st->snapshot.peek()));
    }
    case RouteId::blob: co_return handle_blob(req, *st, m.param);
    case RouteId::action: co_return co_await handle_action(req, st);
    case RouteId::timeline: co_return co_await handle_timeline(req, st);
    case RouteId::chat: co_return co_await chat_route(req, st);
    case RouteId::ndi: co_return co_await handle_ndi(req, st, m.param);
    case RouteId::static_file: co_return serve_static(*st, m.param);
    // The stream route is answered by the connection itself; reaching here falls to the 404 below.
    case RouteId::stream: break;  // served by the connection
  }
  co_return empty_reply(404);
}

}  // namespace webroutes
