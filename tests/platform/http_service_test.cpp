#include <axevent.h>
#include <axhttp.h>
#include <gtest/gtest.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/workstation/events/event_hub.h"
#include "platform/workstation/events/run_marks.h"
#include "platform/workstation/system/health.h"
#include "platform/workstation/web/event_feed.h"
#include "platform/workstation/web/http_server.h"
#include "tests/platform/http_client.h"
#include "tests/platform/state_folder.h"

namespace {

using namespace workstation;
using namespace std::chrono_literals;

constexpr const char* kFromPage = "X-Requested-With: test\r\n";

/// A server with a page, a program that says what it was asked, and a secret beside the page.
class HttpServing : public testing::Test {
 protected:
  HttpServing() {
    for (const char* folder : {"html", "html/lib", "outside"}) std::filesystem::create_directory(m_folder / folder);
    m_folder.write("html/index.html", "<title>page</title>");
    m_folder.write("html/lib/app.js", "export {};");
    m_folder.write("html/.hidden", "secret");
    m_folder.write("secret.txt", "secret");
    m_folder.write("outside/secret.txt", "secret");
    std::filesystem::create_symlink(m_folder / "secret.txt", m_folder / "html/link.txt");
    std::filesystem::create_directory_symlink(m_folder / "outside", m_folder / "html/linked");
    std::filesystem::create_directory_symlink(m_folder / "html", m_folder / "page");
    m_settings.page = m_folder / "page";
  }

  void listen() {
    m_server = std::make_unique<HttpServer>(m_settings);
    m_server->setProgram([](SoupServerMessage* message, const ProgramRequest& request) {
      std::string said = request.method + " " + request.path + " ?" + request.query.value_or("(none)");
      for (const auto& [key, value] : request.parameters.value_or(HttpQuery()))
        said.append(" ").append(key).append("=").append(value);
      answerLine(message, SOUP_STATUS_OK, said);
    });
    m_server->addEndpoint("/axis-cgi/param.cgi", [](SoupServerMessage* message, const HttpQuery& query) {
      answerLine(message, SOUP_STATUS_OK, "action " + query.at("action"));
    });
    m_server->addEndpoint("/held", [this](SoupServerMessage* message, const HttpQuery&) {
      soup_server_message_pause(message);
      m_held.push_back(message);
    });
    m_port = m_server->listen(parseListenAddress("127.0.0.1:0"));
  }
  HttpReply ask(const std::string& method, const std::string& path, const std::string& headers = "",
                const std::string& body = "") const {
    return request(m_port, method, path, headers, body);
  }

  StateFolder m_folder;
  HttpServerSettings m_settings;
  std::vector<SoupServerMessage*> m_held;  ///< no answer yet
  std::unique_ptr<HttpServer> m_server;
  std::uint16_t m_port = 0;
};

TEST_F(HttpServing, ServesThePageWithItsTypesAndGuards) {
  listen();
  EXPECT_EQ(ask("GET", "/").headers["location"], "/local/velmor_care/index.html");
  EXPECT_EQ(ask("GET", "/local/velmor_care/").status, 302);
  HttpReply page = ask("GET", "/local/velmor_care/index.html");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "<title>page</title>");
  EXPECT_EQ(page.headers["content-type"], "text/html; charset=utf-8");
  EXPECT_EQ(page.headers["cache-control"], "no-cache");
  EXPECT_EQ(page.headers["x-content-type-options"], "nosniff");
  EXPECT_EQ(page.headers["referrer-policy"], "no-referrer");
  EXPECT_EQ(page.headers["cross-origin-resource-policy"], "same-origin");
  EXPECT_EQ(page.headers["content-security-policy"],
            "default-src 'self'; img-src 'self' blob: data:; frame-ancestors 'none'; base-uri 'none'; "
            "form-action 'none'");
  const HttpReply script = ask("GET", "/local/velmor_care/lib/app.js?v=1");
  EXPECT_EQ(script.headers.at("content-type"), "text/javascript; charset=utf-8");
  const std::string etag = script.headers.at("etag");
  EXPECT_EQ(ask("GET", "/local/velmor_care/lib/app.js", "If-None-Match: " + etag + "\r\n").status, 304);
  m_folder.write("html/lib/app.js", "export { };");
  EXPECT_EQ(ask("GET", "/local/velmor_care/lib/app.js", "If-None-Match: " + etag + "\r\n").status, 200);
  HttpReply refused = ask("GET", "/nowhere");
  EXPECT_EQ(refused.status, 404);
  EXPECT_EQ(refused.headers["cache-control"], "no-store");
  EXPECT_EQ(refused.headers["x-content-type-options"], "nosniff");
  EXPECT_EQ(ask("GET", "/axis-cgi/param.cgi?action=a&action=l%69st").body, "action list\n");
}

struct Case {
  std::string method, path, headers;
  int status;
};

TEST_F(HttpServing, LetsInOnlyWhatTheGuardsAllow) {
  listen();
  const std::string port = std::to_string(m_port);
  const std::string page = "/local/velmor_care/index.html";
  const std::string program = "/local/velmor_care/control.cgi?action=x";
  const std::vector<Case> cases = {
      {"GET", page, "Host: LOCALHOST:" + port + "\r\n", 200},
      {"GET", page, "Host: " + std::string(g_get_host_name()) + ":" + port + "\r\n", 200},
      {"GET", page, "Host: evil.example:" + port + "\r\n", 403},
      {"GET", page, "Host: 127.0.0.1.evil.example:" + port + "\r\n", 403},
      {"GET", page, "Host: 127.0.0.1\r\n", 403},
      {"GET", page, "Host: 127.0.0.1:1\r\n", 403},
      {"GET", page, "Host: 127.0.0.2:" + port + "\r\n", 403},
      {"GET", page, "Host: [::1]:" + port + "\r\n", 403},
      {"GET", page, "Host: localhost:" + port + "\r\nHost: evil.example:" + port + "\r\n", 403},
      {"GET", "http://localhost:" + port + page, "Host: evil.example:" + port + "\r\n", 403},
      {"GET", page, "Host:\r\n", 403},
      {"HEAD", page, "", 200},
      {"PUT", page, "", 405},
      {"DELETE", program, kFromPage, 405},
      {"OPTIONS", program, kFromPage, 405},
      {"OPTIONS", "*", "", 405},
      {"TRACE", page, "", 405},
      {"POST", page, "", 405},
      {"POST", "/axis-cgi/param.cgi", "", 405},
      {"HEAD", program, kFromPage, 405},
      {"GET", program, "", 403},
      {"POST", program, "", 403},
      {"GET", program, kFromPage, 200},
      {"POST", program, kFromPage, 200},
      {"GET", program, "Sec-Fetch-Site: same-origin\r\n", 200},
      {"GET", program, "Sec-Fetch-Site: cross-site\r\n", 403},
      {"GET", program, "Sec-Fetch-Site: none\r\n", 403},
      {"GET", program, "Origin: http://127.0.0.1:" + port + "\r\n", 200},
      {"GET", program, "Origin: http://evil.example\r\n", 403},
      {"GET", program, "Origin: null\r\n", 403},
      {"GET", program, "Referer: http://127.0.0.1:" + port + "/\r\n", 403},
      {"GET", "/local/other/control.cgi?action=x", kFromPage, 404},
  };
  for (const Case& guarded : cases) {
    EXPECT_EQ(ask(guarded.method, guarded.path, guarded.headers).status, guarded.status)
        << guarded.method << " " << guarded.path << " " << guarded.headers;
  }
}

TEST_F(HttpServing, NeverLeavesTheFolderOfThePage) {
  listen();
  for (const std::string path : {"../secret.txt",
                                 "..%2fsecret.txt",
                                 "%2e%2e/secret.txt",
                                 "%2e%2e%2fsecret.txt",
                                 "lib/../../secret.txt",
                                 "lib/%2e%2e/%2e%2e/secret.txt",
                                 "..%252fsecret.txt",
                                 "..%5csecret.txt",
                                 ".%2e/secret.txt",
                                 "link.txt",
                                 "linked/secret.txt",
                                 ".hidden",
                                 "./index.html/../../secret.txt",
                                 "%00",
                                 "index.html%00.txt",
                                 "index.html/",
                                 "lib",
                                 "lib/",
                                 "/secret.txt",
                                 "//index.html",
                                 "%2f%2fsecret.txt",
                                 "%ff%fe",
                                 "%zz",
                                 "lib//app.js",
                                 "..;/secret.txt",
                                 "\\..\\secret.txt",
                                 "nul\tx"}) {
    const HttpReply reply = ask("GET", "/local/velmor_care/" + path);
    EXPECT_TRUE(reply.status == 400 || reply.status == 403 || reply.status == 404) << path << " " << reply.status;
    EXPECT_EQ(reply.body.find("secret\n"), std::string::npos) << path;
  }
  for (const std::string& path : {m_folder.path().string() + "/secret.txt", std::string("/../secret.txt"),
                                  std::string("/local/../secret.txt"), std::string("/local/velmor_care")}) {
    EXPECT_GE(ask("GET", path).status, 400) << path;
  }
}

TEST_F(HttpServing, HandsQueriesAndFormsToTheProgram) {
  listen();
  const std::string program = "/local/velmor_care/control.cgi";
  const std::string form =
      std::string(kFromPage) + "Content-Type: application/x-www-form-urlencoded; charset=UTF-8\r\n";
  const std::string chunked = form + "Transfer-Encoding: chunked\r\n";
  const auto said = [&](const std::string& method, const std::string& query, const std::string& headers,
                        const std::string& body) {
    const HttpReply reply = ask(method, program + query, headers, body);
    return reply.status == 200 ? reply.body.substr((method + " " + program + " ").size())
                               : std::to_string(reply.status) + "\n";
  };
  EXPECT_EQ(said("GET", "", kFromPage, ""), "?(none)\n");
  EXPECT_EQ(said("GET", "?", kFromPage, ""), "?\n");
  EXPECT_EQ(said("GET", "?a=1&b=x+y%26%C3%A9&a=2&&flag&=v&c==%25s%25n", kFromPage, ""),
            "?a=1&b=x+y%26%C3%A9&a=2&&flag&=v&c==%25s%25n =v a=2 b=x y&é c==%s%n\n");
  EXPECT_EQ(said("POST", "?q=1", form, "a=1&b=2"), "?q=1 a=1 b=2\n");
  EXPECT_EQ(said("POST", "", chunked, "3\r\na=1\r\n4\r\n&b=2\r\n0\r\n\r\n"), "?(none) a=1 b=2\n");
  EXPECT_EQ(said("POST", "", form, "a=" + std::string(60000, 'x')).size(), 60011U);
  for (const char* query : {"?a=%", "?a=%4", "?a=%zz", "?a=%00", "?%ff=1", "?a=%c3"}) {
    EXPECT_EQ(said("GET", query, kFromPage, ""), "400\n") << query;
  }
  EXPECT_EQ(said("POST", "", form, std::string("a=\0b", 4)), "400\n");
  EXPECT_EQ(said("POST", "", form, "a=%0"), "400\n");
  EXPECT_EQ(said("POST", "", std::string(kFromPage) + "Content-Type: text/plain\r\n", "a=1"), "415\n");
  EXPECT_EQ(said("POST", "", kFromPage, "a=1"), "415\n");
}

TEST_F(HttpServing, BoundsWhatASingleRequestMayTake) {
  m_settings.body_bytes = 1000;
  listen();
  const std::string program = "/local/velmor_care/control.cgi";
  const std::string form = std::string(kFromPage) + "Content-Type: application/x-www-form-urlencoded\r\n";
  EXPECT_EQ(ask("POST", program, form, "a=" + std::string(998, 'x')).status, 200);
  EXPECT_EQ(ask("POST", program, form, "a=" + std::string(999, 'x')).status, 413);
  EXPECT_EQ(ask("POST", program, form + "Expect: 100-continue\r\n", "a=" + std::string(999, 'x')).status, 413);
  std::string chunks;
  for (int i = 0; i < 20; ++i) chunks.append("40\r\n").append(64, 'x').append("\r\n");
  EXPECT_EQ(ask("POST", program, form + "Transfer-Encoding: chunked\r\n", chunks + "0\r\n\r\n").status, 413);
  const std::string megabytes(5 << 20, 'x');
  EXPECT_TRUE(ask("POST", program, form, megabytes).status % 413 == 0) << "told, or cut off";
  std::string query = program;
  for (const int status : {ask("GET", query.append("?a=").append(megabytes), kFromPage).status,
                           ask("GET", program, "X-Long: " + megabytes + "\r\n").status}) {
    EXPECT_TRUE(status == 0 || (status >= 400 && status < 500)) << status;
  }
  EXPECT_EQ(ask("GET", program, kFromPage).status, 200) << "the server goes on";
}

/// What a stranger sends, GLib's warnings included, is nothing to tell whoever runs the program.
TEST_F(HttpServing, RefusesLengthsThatAreNoneWithoutAWord) {
  listen();
  testing::internal::CaptureStderr();
  for (const std::string method : {"GET", "POST"}) {
    for (const char* length :
         {"Content-Length: -5\r\n", "Content-Length: -9223372036854775808\r\n",
          "Content-Length: 9223372036854775808\r\n", "Content-Length: 99999999999999999999\r\n",
          "Content-Length: 18446744073709551611\r\n", "Content-Length: abc\r\n", "Content-Length: 1, 2\r\n",
          "Content-Length: +1\r\n", "Content-Length:\r\n", "Content-Length: 0x1\r\n", "Content-Length: 1 2\r\n",
          "Content-Length: 1\r\nContent-Length: 2\r\n", "Content-Length: -1\r\nContent-Length: 1\r\n",
          "Content-Length: 1\r\nContent-Length: 1\r\n", "Content-Length: -1\r\nTransfer-Encoding: chunked\r\n"}) {
      HttpClient client(m_port);
      client.send(method + " /nowhere HTTP/1.1\r\nHost: localhost:" + std::to_string(m_port) + "\r\n" + length +
                  "\r\n");
      EXPECT_EQ(client.receive().status, 400) << method << " " << length;
    }
  }
  m_server->stop();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(HttpServing, WaitsForNobodyLongerThanItsPatience) {
  m_settings.first_patience = m_settings.patience = 100ms;
  listen();
  HttpClient unanswered(m_port);
  unanswered.send("GET /held HTTP/1.1\r\nHost: localhost:" + std::to_string(m_port) + "\r\n\r\n");
  EXPECT_TRUE(unanswered.seesEnd());
  const std::string head = "POST /local/velmor_care/control.cgi HTTP/1.1\r\nHost: localhost:" + std::to_string(m_port) +
                           "\r\n" + kFromPage + "Content-Type: application/x-www-form-urlencoded\r\n";
  for (const std::string& half :
       {std::string(), std::string("G"), head, head + "Content-Length: 10\r\n\r\na=1",
        head + "Transfer-Encoding: chunked\r\n\r\n5\r\nab", head + "Transfer-Encoding: chunked\r\n\r\nno number\r\n",
        head + "Transfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\nab",
        head + "Content-Length: 3\r\nExpect: 100-continue\r\n\r\n"}) {
    HttpClient client(m_port);
    client.send(half);
    EXPECT_TRUE(client.seesEnd()) << half;
  }
}

TEST_F(HttpServing, ADripOfHeadersBuysNoTime) {
  m_settings.first_patience = 200ms;
  listen();
  HttpClient client(m_port);
  client.send("GET / HTTP/1.1\r\n");
  int drips = 0;
  for (; drips < 1000 && client.isOpen(20ms); ++drips) client.send("X-Drip: 1\r\n");
  EXPECT_LT(drips, 1000);
}

class Crowd : public HttpServing, public testing::WithParamInterface<size_t HttpServerSettings::*> {};

INSTANTIATE_TEST_SUITE_P(Bound, Crowd,
                         testing::Values(&HttpServerSettings::connections, &HttpServerSettings::connections_of_one));

TEST_P(Crowd, IsToldSoBeyondTheBound) {
  m_settings.*GetParam() = 2;
  listen();
  std::vector<std::unique_ptr<HttpClient>> crowd;
  while (crowd.size() < 2) {
    crowd.push_back(std::make_unique<HttpClient>(m_port));
    crowd.back()->send("GET /held HTTP/1.1\r\nHost: localhost:" + std::to_string(m_port) + "\r\n\r\n");
    while (m_held.size() < crowd.size()) std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(ask("GET", "/local/velmor_care/index.html").status, 503);
  m_server->invoke([this] {
    answerLine(m_held[0], SOUP_STATUS_OK, "at last");
    soup_server_message_unpause(m_held[0]);
  });
  EXPECT_EQ(crowd[0]->receive().status, 200);
  int status = 0;
  for (int attempt = 0; attempt < 1000 && status != 200; ++attempt) {
    status = ask("GET", "/local/velmor_care/index.html").status;
  }
  EXPECT_EQ(status, 200) << "there is room again";
}

TEST_F(HttpServing, EndsWithItsConnectionsOpen) {
  listen();
  HttpClient half(m_port);
  half.send("GET / HTTP/1.1\r\n");
  HttpClient idle(m_port);
  m_server->stop();
  EXPECT_TRUE(half.seesEnd());
  EXPECT_TRUE(idle.seesEnd());
  m_server->invoke([] { FAIL() << "after the end"; });
}

struct SessionFree {
  void operator()(gpointer object) const { g_object_unref(object); }
};

/// What a browser gets that knows a name and a password; its Authorization goes to `proof`.
unsigned int askAs(std::uint16_t port, const std::string& user, const std::string& password, std::string* proof) {
  const std::unique_ptr<SoupSession, SessionFree> session(soup_session_new());
  const std::unique_ptr<SoupMessage, SessionFree> message(
      soup_message_new("GET", ("http://127.0.0.1:" + std::to_string(port) + "/local/velmor_care/index.html").c_str()));
  using Who = std::pair<std::string, std::string>;
  Who who(user, password);
  constexpr auto authenticate = +[](SoupMessage*, SoupAuth* auth, gboolean again, gpointer known) -> gboolean {
    const auto& [name, secret] = *static_cast<Who*>(known);
    if (again == FALSE) soup_auth_authenticate(auth, name.c_str(), secret.c_str());
    return again == FALSE;
  };
  g_signal_connect(message.get(), "authenticate", G_CALLBACK(authenticate), &who);
  if (GBytes* body = soup_session_send_and_read(session.get(), message.get(), nullptr, nullptr)) g_bytes_unref(body);
  const char* sent = soup_message_headers_get_one(soup_message_get_request_headers(message.get()), "Authorization");
  if (proof != nullptr) *proof = sent == nullptr ? "" : sent;
  return soup_message_get_status(message.get());
}

TEST_F(HttpServing, AsksForAUserAndTakesEachProofOnce) {
  m_settings.user = {"ward 3", "s\"cr:et!!"};
  listen();
  for (const char* path : {"/", "/local/velmor_care/index.html", "/local/velmor_care/control.cgi?action=x",
                           "/axis-cgi/param.cgi?action=list", "/nowhere"}) {
    HttpReply reply = ask("GET", path, kFromPage);
    EXPECT_EQ(reply.status, 401) << path;
    EXPECT_EQ(reply.headers["www-authenticate"].rfind("Digest realm=\"velmor_care\", nonce=\"", 0), 0U);
    EXPECT_EQ(reply.headers["x-content-type-options"], "nosniff");
  }
  EXPECT_EQ(ask("GET", "/", "Host: evil.example\r\n").status, 403) << "a foreign page learns of no user";
  EXPECT_EQ(ask("GET", "/", "Authorization: Basic d2FyZCAzOnMiY3I6ZXQ=\r\n").status, 401);
  EXPECT_EQ(ask("GET", "/", "Authorization: Digest username=\"ward 3\r\n").status, 401);
  EXPECT_EQ(askAs(m_port, "ward 3", "wrong", nullptr), 401U);
  EXPECT_EQ(askAs(m_port, "ward 4", "s\"cr:et!!", nullptr), 401U);
  std::string proof;
  EXPECT_EQ(askAs(m_port, "ward 3", "s\"cr:et!!", &proof), 200U);
  HttpReply replayed = ask("GET", "/local/velmor_care/index.html", "Authorization: " + proof + "\r\n");
  EXPECT_EQ(replayed.status, 401) << "a recorded request";
  EXPECT_NE(replayed.headers["www-authenticate"].find("stale=true"), std::string::npos);
}

TEST_F(HttpServing, SlowStrangersKeepNobodyOut) {
  m_settings.first_patience = 10min;  // nobody is waited out
  for (const auto& [user, strangers, of_one] :
       {std::tuple{"", size_t{24}, size_t{8}}, {"", 3, 1000}, {"ward", 24, 8}, {"ward", 3, 1000}}) {
    m_settings.user = {user, "the password"};
    m_settings.strangers = strangers;
    m_settings.strangers_of_one = of_one;
    listen();
    std::vector<std::unique_ptr<HttpClient>> slow;
    for (int i = 0; i < 60; ++i) {
      slow.push_back(std::make_unique<HttpClient>(m_port));
      slow.back()->send("GET / HTTP/1.1\r\n");
    }
    EXPECT_EQ(askAs(m_port, "ward", "the password", nullptr), 200U) << user << strangers;
    EXPECT_TRUE(slow.front()->seesEnd());
    EXPECT_TRUE(slow.back()->isOpen(0ms)) << "as long as nobody needs the place";
  }
}

TEST_F(HttpServing, AnswersWrongPasswordsLaterAndLater) {
  m_settings.user = {"ward", "the password"};
  openlog("http_service_test", 0, LOG_USER);
  listen();
  std::vector<std::future<std::chrono::steady_clock::duration>> tries(3);
  for (auto& one : tries) {
    one = std::async(std::launch::async, [this] {
      const auto began = std::chrono::steady_clock::now();
      EXPECT_EQ(askAs(m_port, "ward", "a password", nullptr), 401U);
      return std::chrono::steady_clock::now() - began;
    });
  }
  EXPECT_EQ(askAs(m_port, "ward", "the password", nullptr), 200U);
  std::vector<std::chrono::steady_clock::duration> waits(tries.size());
  std::transform(tries.begin(), tries.end(), waits.begin(), [](auto& one) { return one.get(); });
  std::sort(waits.begin(), waits.end());
  EXPECT_GE(waits[0], 500ms);
  EXPECT_GE(waits[1], 1000ms);
  EXPECT_GE(waits[2], 2000ms);
  const std::string log = m_folder.read("system.log");
  const std::string line = "a wrong password for the page came from 127.0.0.1 ";
  EXPECT_NE(log.find(line), std::string::npos) << log;
  EXPECT_EQ(log.find(line), log.rfind(line)) << "once a minute";
}

TEST_F(HttpServing, ListensWhereItIsToldOrSaysWhyNot) {
  listen();
  const auto refusal = [this](const std::string& where) {
    try {
      HttpServer(m_settings).listen(parseListenAddress(where));
    } catch (const std::exception& error) {
      return std::string(error.what());
    }
    return std::string("(none)");
  };
  const std::string port = std::to_string(m_port);
  EXPECT_EQ(refusal("127.0.0.1:" + port).rfind("127.0.0.1:" + port + ": cannot be listened on: ", 0), 0U);
  EXPECT_EQ(refusal("127.0.0.1:" + port + "-" + std::to_string(m_port + 20)), "(none)") << "the next that is free";
  EXPECT_NE(refusal("0.0.0.0:0").find("give --user NAME"), std::string::npos);
  m_settings.user = {"ward", "seven77"};
  EXPECT_NE(refusal("0.0.0.0:0").find("needs a password of at least 8 characters"), std::string::npos);
}

TEST(HttpText, ReadsAddresses) {
  const std::map<std::string, ListenAddress> good = {{"127.0.0.1:8080", {"127.0.0.1", 8080, 8080}},
                                                     {"localhost:0", {"127.0.0.1", 0, 0}},
                                                     {"[::1]:65535", {"::1", 65535, 65535}},
                                                     {"0.0.0.0:8080-8099", {"0.0.0.0", 8080, 8099}}};
  for (const auto& [text, address] : good) {
    EXPECT_EQ(parseListenAddress(text), address) << text;
    EXPECT_EQ(parseListenAddress(toString(address)), address) << text;
  }
  for (const char* text : {"", ":", "8080", "127.0.0.1", "127.0.0.1:", "127.0.0.1:65536", "127.0.0.1:-1", "::1:80",
                           "[::1]", "[::1:80", "example.org:80", "127.0.0.1:80 ", "127.0.0.1:99-80", "1.2.3:80"}) {
    EXPECT_THROW(parseListenAddress(text), std::runtime_error) << text;
  }
  EXPECT_EQ(pageAddress("127.0.0.1", 80), "http://127.0.0.1/");
  EXPECT_EQ(pageAddress("::1", 8080), "http://[::1]:8080/");
  EXPECT_EQ(pageAddress("0.0.0.0", 80), std::string("http://") + g_get_host_name() + "/");
  EXPECT_TRUE(isLoopback("127.1.2.3") && isLoopback("::1"));
  EXPECT_FALSE(isLoopback("0.0.0.0") || isLoopback("::") || isLoopback("192.168.1.2"));
  EXPECT_TRUE(isOwnHost("[::1]:8080", "::1", 8080) && isOwnHost("192.168.1.2", "192.168.1.2", 80));
  EXPECT_FALSE(isOwnHost("localhost:80", "192.168.1.2", 80)) << "the name of another machine";
}

TEST(HttpText, TakesCgiRepliesApart) {
  const auto read = [](const std::string& reply) {
    const auto parsed = parseCgiReply(reply);
    if (!parsed) return std::string("(none)");
    std::string text = std::to_string(parsed->status) + "|" + parsed->reason + "|";
    for (const auto& [name, value] : parsed->headers) text.append(name).append("=").append(value).append(",");
    return text + "|" + parsed->body;
  };
  const std::map<std::string, std::string> cases = {
      {"", "200|||"},
      {"\r\n", "200|||"},
      {"Content-Type: text/plain\r\nStatus: 200 OK\r\n\r\n200", "200|OK|Content-Type=text/plain,|200"},
      {"Content-Type: text/plain\r\nStatus: 406\tNot Acceptable\r\n\r\n",
       "406|Not Acceptable|Content-Type=text/plain,|"},
      {"status:404\nX-A:  b \n\nline\n\nline", "404||X-A=b,|line\n\nline"},
      {"Connection: keep-alive\r\nContent-Length: 7\r\nTransfer-Encoding: chunked\r\n\r\nx", "200|||x"},
      {"Content-Type: text/plain\r\n", "(none)"},
      {"no header\r\n\r\n", "(none)"},
      {": x\r\n\r\n", "(none)"},
      {"A B: x\r\n\r\n", "(none)"},
      {"A: x\ry\r\n\r\n", "200||A=x y,|"},
      {"Status: 20\r\n\r\n", "(none)"},
      {"Status: 2000\r\n\r\n", "(none)"},
      {"Status: 100\r\n\r\n", "(none)"},
      {"Status: OK\r\n\r\n", "(none)"}};
  for (const auto& [reply, expected] : cases) EXPECT_EQ(read(reply), expected) << reply;
}

/// The program's side: a callback on the main loop, which turns while the client waits.
class AxHttp : public testing::Test {
 protected:
  AxHttp() {
    ::setenv("VELMOR_LISTEN", "127.0.0.1:0", 1);
    ::setenv("VELMOR_OUTPUT", "text", 1);
    ::setenv("VELMOR_ROOT", m_folder.path().c_str(), 1);
  }
  ~AxHttp() override {
    for (const char* name : {"VELMOR_LISTEN", "VELMOR_OUTPUT", "VELMOR_ROOT"}) ::unsetenv(name);
    stop();
  }

  void start() {
    testing::internal::CaptureStdout();
    m_handler = ax_http_handler_new(&AxHttp::called, this);
    const std::string shown = testing::internal::GetCapturedStdout();
    ASSERT_NE(m_handler, nullptr);
    ASSERT_EQ(shown.rfind("Page: http://127.0.0.1:", 0), 0U) << shown;
    m_port = static_cast<std::uint16_t>(std::stoi(shown.substr(shown.rfind(':') + 1)));
  }
  void stop() { ax_http_handler_free(std::exchange(m_handler, nullptr)); }

  static void called(const gchar* path, const gchar* method, const gchar* query, GHashTable* params,
                     GOutputStream* output, gpointer self) {
    auto* test = static_cast<AxHttp*>(self);
    EXPECT_EQ(std::this_thread::get_id(), test->m_thread);
    ++test->m_calls;
    const auto* wanted = params == nullptr ? nullptr : static_cast<const char*>(g_hash_table_lookup(params, "reply"));
    const std::string text = wanted != nullptr ? wanted
                                               : std::string("Content-Type: text/plain\r\n\r\n") + method + " " + path +
                                                     " " + (query == nullptr ? "(none)" : query) + " " +
                                                     std::to_string(params == nullptr ? 0 : g_hash_table_size(params));
    EXPECT_TRUE(g_output_stream_write_all(output, text.data(), text.size(), nullptr, nullptr, nullptr));
  }
  HttpReply ask(const std::string& query) const {
    return request(m_port, "GET", "/local/velmor_care/control.cgi" + query, kFromPage);
  }

  StateFolder m_folder;
  AXHttpHandler* m_handler = nullptr;
  std::uint16_t m_port = 0;
  int m_calls = 0;
  std::thread::id m_thread = std::this_thread::get_id();
};

TEST_F(AxHttp, CallsTheProgramOnItsMainLoopAndPassesItsReplyOn) {
  start();
  EXPECT_EQ(ask("").body, "GET /local/velmor_care/control.cgi (none) 0");
  EXPECT_EQ(ask("?a=1&b=%26").body, "GET /local/velmor_care/control.cgi a=1&b=%26 2");
  HttpReply xml = ask("?reply=Content-Type:%20text/xml%0d%0aStatus:%20406%09Not%20Acceptable%0d%0a%0d%0a%3Capp/%3E");
  EXPECT_EQ(xml.status, 406);
  EXPECT_EQ(xml.headers["content-type"], "text/xml");
  EXPECT_EQ(xml.headers["x-content-type-options"], "nosniff");
  EXPECT_EQ(xml.body, "<app/>");
  HttpReply nothing = ask("?reply=");
  EXPECT_EQ(nothing.status, 200);
  EXPECT_EQ(nothing.headers["content-length"], "0");
  EXPECT_EQ(ask("?reply=garbage").status, 502);
  EXPECT_EQ(m_calls, 5);
}

TEST_F(AxHttp, OutlivesClientsThatVanishAndEndsWithRequestsWaiting) {
  start();
  const std::string get = "GET /local/velmor_care/control.cgi HTTP/1.1\r\nHost: localhost:" + std::to_string(m_port) +
                          "\r\n" + kFromPage + "\r\n";
  for (int i = 0; i < 10; ++i) HttpClient(m_port).send(get);
  EXPECT_EQ(ask("").status, 200);
  const int before = m_calls;
  std::vector<std::unique_ptr<HttpClient>> waiting;
  for (int i = 0; i < 10; ++i) {
    waiting.push_back(std::make_unique<HttpClient>(m_port));
    waiting.back()->send(get);
  }
  stop();
  for (const auto& client : waiting) EXPECT_TRUE(client->seesEnd());
  while (g_main_context_iteration(nullptr, FALSE) != FALSE) {
  }
  EXPECT_EQ(m_calls, before) << "nothing is called any more";
}

TEST_F(AxHttp, ServesAllThatWaitInOneTurnAndNoReadsInVain) {
  start();
  const auto ask = [&](const std::string& action) {
    auto client = std::make_unique<HttpClient>(m_port);
    client->send("GET /local/velmor_care/control.cgi?action=" + action +
                 " HTTP/1.1\r\nHost: localhost:" + std::to_string(m_port) + "\r\n" + kFromPage + "\r\n");
    return client;
  };
  // The main loop stands still, as during a long cycle.
  ask("set_all_parameters")->leave();
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(ask("get_status_code")->leave()) << "a client that has gone is noticed";
  std::vector<std::unique_ptr<HttpClient>> operators;
  for (int i = 0; i < 6; ++i) operators.push_back(ask("get_all_parameters"));
  ASSERT_TRUE(ask("get_status_code")->leave()) << "whoever came before has been received";
  g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(m_calls, 7) << "the save, whose client has gone, and those of the operators, in one turn";
  for (const auto& client : operators) EXPECT_EQ(client->receive().status, 200);
}

TEST_F(AxHttp, ListensOnlyWhenItIsTold) {
  ::unsetenv("VELMOR_LISTEN");
  testing::internal::CaptureStdout();
  m_handler = ax_http_handler_new(&AxHttp::called, this);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_NE(m_handler, nullptr);
  stop();
  ::setenv("VELMOR_LISTEN", "0.0.0.0:0", 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ax_http_handler_new(&AxHttp::called, this), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("give --user NAME"), std::string::npos);
}

TEST_F(AxHttp, TakesThePasswordFromAPipeAndForgetsIt) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_EQ(::write(ends[1], "a secret", 8), 8);
  ::close(ends[1]);
  ::setenv("VELMOR_USER", "ward", 1);
  ::setenv("VELMOR_PASSWORD_FD", std::to_string(ends[0]).c_str(), 1);
  start();
  ::unsetenv("VELMOR_USER");
  EXPECT_EQ(std::getenv("VELMOR_PASSWORD_FD"), nullptr);
  EXPECT_EQ(askAs(m_port, "ward", "wrong", nullptr), 401U);
  EXPECT_EQ(askAs(m_port, "ward", "a secret", nullptr), 404U) << "in, and there is no page";
}

/// A journal with a past, and a feed of it.
class Events : public HttpServing {
 protected:
  Events() {
    const auto change = [this](std::uint64_t number, TimeStamp time, const char* name, bool active) {
      return EventRecord{time, "changed", name, "t:fall", active, false, number, "before", 0};
    };
    EventJournal(m_folder.path())
        .append({change(1, m_now - 13h, "Long ago", true),
                 change(2, m_now - 1h, "Fall Detected", false),
                 change(3, m_now - 30min, "Fall Detected", true),
                 {m_now - 20min, "watching", "", "", true, false, 4, "before", 0}});
    RunMarks(m_folder.path()).store({"before", 1, 4, m_now - 10min}, false);
    m_handler = ax_event_handler_new();
    m_server = std::make_unique<HttpServer>(m_settings);
    m_feed = std::make_unique<EventFeed>(*m_server, EventFeedLimits{20, 3, 50000});
    m_port = m_server->listen(parseListenAddress("127.0.0.1:0"));
  }
  ~Events() override {
    m_server->stop();
    ax_event_handler_free(m_handler);
  }

  guint declare(const char* name) const {
    AXEventKeyValueSet* set = ax_event_key_value_set_new();
    const gboolean off = FALSE;
    ax_event_key_value_set_add_key_values(set, nullptr, "active", nullptr, &off, AX_VALUE_TYPE_BOOL, "topic0",
                                          "tnsaxis", name, AX_VALUE_TYPE_STRING, nullptr);
    ax_event_key_value_set_mark_as_data(set, "active", nullptr, nullptr);
    guint id = 0;
    EXPECT_TRUE(ax_event_handler_declare(m_handler, set, FALSE, &id, nullptr, nullptr, nullptr));
    ax_event_key_value_set_free(set);
    return id;
  }
  void change(guint id, bool active) const {
    AXEventKeyValueSet* set = ax_event_key_value_set_new();
    const gboolean state = active ? TRUE : FALSE;
    ax_event_key_value_set_add_key_value(set, "active", nullptr, &state, AX_VALUE_TYPE_BOOL, nullptr);
    GDateTime* time = g_date_time_new_utc(2026, 3, 1, 14, 3, 7.25);
    AXEvent* event = ax_event_new2(set, time);
    EXPECT_TRUE(ax_event_handler_send_event(m_handler, id, event, nullptr));
    ax_event_free(event);
    g_date_time_unref(time);
    ax_event_key_value_set_free(set);
  }
  std::unique_ptr<HttpClient> watch() const {
    auto client = std::make_unique<HttpClient>(m_port);
    client->send("GET /platform/events HTTP/1.1\r\nHost: localhost:" + std::to_string(m_port) + "\r\n\r\n");
    return client;
  }
  /// The next message of this kind.
  static nlohmann::json next(HttpClient& client, const std::string& kind) {
    client.receiveUntil("event: " + kind + "\ndata: ");
    return nlohmann::json::parse(client.receiveUntil("\n\n"), nullptr, false);
  }

  /// As a journal has it.
  const TimeStamp m_now = std::chrono::floor<std::chrono::milliseconds>(ticker_clock::now());
  AXEventHandler* m_handler = nullptr;
  std::unique_ptr<EventFeed> m_feed;
};

TEST_F(Events, TellsTheStateFirstAndThenEachChangeOnce) {
  const guint bed = declare("Bed");
  const auto early = watch();
  const nlohmann::json state = next(*early, "state");
  EXPECT_EQ(state["seq"], 7);
  ASSERT_EQ(state["events"].size(), 2U) << state;
  EXPECT_EQ(state["events"][0]["name"], "Fall Detected") << "which the run before left active";
  EXPECT_EQ(state["events"][0]["active"], false);
  EXPECT_EQ(state["events"][0]["seq"], 6);
  EXPECT_EQ(state["events"][1], nlohmann::json({{"name", "Bed"}, {"active", false}, {"since", nullptr}, {"seq", 7}}));
  ASSERT_EQ(state["history"].size(), 3U) << "12 hours, and no declaration: " << state;
  EXPECT_EQ(state["history"][0]["seq"], 2);
  EXPECT_EQ(state["history"][0]["run"], "before");
  EXPECT_EQ(state["history"][2], nlohmann::json({{"seq", 6},
                                                 {"run", state["run"]},
                                                 {"name", "Fall Detected"},
                                                 {"active", false},
                                                 {"time", state["events"][0]["since"]},
                                                 {"closed_at_start", true}}));
  const nlohmann::json watching = {{{"active", true}, {"time", utcText(m_now - 20min)}},
                                   {{"active", false}, {"time", utcText(m_now - 10min)}}};
  EXPECT_EQ(state["watching"], watching) << "until the run before was last alive";

  change(bed, true);
  const nlohmann::json begun = {
      {"seq", 8}, {"run", state["run"]}, {"name", "Bed"}, {"active", true}, {"time", "2026-03-01T14:03:07.250Z"}};
  EXPECT_EQ(next(*early, "change"), begun);
  const auto late = watch();
  const nlohmann::json later = next(*late, "state");
  EXPECT_EQ(later["events"][1]["since"], "2026-03-01T14:03:07.250Z");
  change(bed, false);
  EXPECT_EQ(next(*early, "change")["seq"], 9);
  EXPECT_EQ(next(*late, "change")["seq"], 9) << "what the state said is not said again";
  EXPECT_EQ(next(*late, "heartbeat")["run"], state["run"]);
}

TEST_F(Events, TellsWhenSomebodyIsWatchedAndWhenNoLonger) {
  const auto viewer = watch();
  const nlohmann::json run = next(*viewer, "state")["run"];
  noteCompleteCycle(1, std::chrono::steady_clock::now());
  const std::string completed = utcText(ticker_clock::now() + 1ms);
  const nlohmann::json begun = next(*viewer, "watching");
  EXPECT_TRUE(begun["active"] == true && begun["run"] == run && begun["seq"] == 7 && begun["time"] <= completed)
      << begun;
  const nlohmann::json ended = next(*viewer, "watching");
  EXPECT_TRUE(ended["active"] == false && ended["seq"] == 8 && ended["time"] <= completed)
      << "it ended with the last cycle: " << ended;
  noteCompleteCycle(2, std::chrono::steady_clock::now());
  EXPECT_EQ(next(*viewer, "watching")["active"], true);
  ax_event_handler_free(m_handler);
  m_handler = nullptr;
  EXPECT_EQ(next(*viewer, "watching")["active"], false) << "the program's end";
  EXPECT_EQ(EventJournal(m_folder.path()).past().watching.size(), 6U);
}

/// While another program holds the journal, all of this run is told; once it is there, all before it too.
TEST_F(Events, TellsThatAlarmsAreNotRecordedAndThePastAsSoonAsItIsKnown) {
  ax_event_handler_free(m_handler);
  std::optional<EventJournal> holder(m_folder.path());
  m_handler = ax_event_handler_new();
  ASSERT_NE(m_handler, nullptr);
  change(declare("Bed"), true);
  const auto viewer = watch();
  const nlohmann::json state = next(*viewer, "state");
  ASSERT_EQ(state["events"].size(), 1U) << state;
  EXPECT_EQ(state["events"][0]["active"], true);
  const auto wrong = [&viewer] { return next(*viewer, "heartbeat")["wrong"].dump(); };
  const std::string first = wrong();
  EXPECT_NE(first.find("\"what\":\"alarms-not-recorded\""), std::string::npos) << first;
  EXPECT_NE(first.find("in use by another program"), std::string::npos) << first;
  holder.reset();
  const nlohmann::json whole = next(*viewer, "state");
  EXPECT_EQ(whole["history"].size(), 3U) << whole;
  EXPECT_EQ(whole["run"], state["run"]);
  std::string last = wrong();
  for (int i = 0; i < 60 && last.find("alarms-not-recorded") != std::string::npos; ++i) last = wrong();
  EXPECT_EQ(last.find("alarms-not-recorded"), std::string::npos) << last;
}

/// A pager that waits, Ctrl-S: the reader of standard output has stopped.
TEST_F(Events, AReaderOfStandardOutputWhoHasStoppedKeepsNobodyWaiting) {
  const guint bed = declare("Bed");
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const int before = ::dup(STDOUT_FILENO);
  ::dup2(ends[1], STDOUT_FILENO);
  const std::string line(3'000, 'x');
  for (int i = 0; i < 1'500; ++i) std::printf("%d %s\n", i, line.c_str());
  change(bed, true);
  std::string shown;
  char block[65536];
  const auto readUntil = [&](const std::string& end) {
    while (shown.find(end) == std::string::npos) {
      const ssize_t got = ::read(ends[0], block, sizeof block);
      shown.append(block, got > 0 ? static_cast<size_t>(got) : 0);
    }
  };
  readUntil("\n900 ");
  change(bed, false);
  readUntil("  Bed  ended\n");
  ::dup2(before, STDOUT_FILENO);
  for (const int fd : {before, ends[0], ends[1]}) ::close(fd);
  EXPECT_NE(shown.find(" lines were not shown here: nobody read)\n"), std::string::npos);
}

TEST_F(Events, KeepsTheLatestOfALongHistory) {
  for (std::uint64_t number = 10; number < 40; ++number) {
    publishEvent({m_now, "changed", "Bed", "t", number % 2 == 0, false, number, "run", 0});
  }
  const nlohmann::json state = next(*watch(), "state");
  ASSERT_EQ(state["history"].size(), 20U);
  EXPECT_EQ(state["history"][0]["seq"], 20);
  EXPECT_EQ(state["history"][19]["seq"], 39);
}

TEST_F(Events, BoundsItsViewers) {
  std::vector<std::unique_ptr<HttpClient>> viewers;
  for (int i = 0; i < 3; ++i) {
    viewers.push_back(watch());
    EXPECT_EQ(viewers.back()->receive(false).status, 200) << i;
  }
  EXPECT_EQ(watch()->receive().status, 503);
  viewers.pop_back();
  const guint bed = declare("Bed");
  int status = 503;
  for (int attempt = 0; attempt < 1000 && status == 503; ++attempt) {
    change(bed, attempt % 2 == 0);  // writing to it is how a viewer's end shows
    status = watch()->receive(false).status;
  }
  EXPECT_EQ(status, 200);
}

TEST_F(Events, DropsAViewerThatDoesNotRead) {
  const auto dead = watch();
  dead->receiveUntil("event: state");
  EventRecord record{ticker_clock::now(), "changed", std::string(200'000, 'x'), "t", true};
  for (record.number = 7; record.number < 60; ++record.number) publishEvent(record);
  EXPECT_TRUE(dead->seesEnd());
  resetEvents("another");  // without the long name
  EXPECT_EQ(next(*watch(), "state")["run"], "another");
}

}  // namespace
