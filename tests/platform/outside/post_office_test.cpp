#include "platform/workstation/outside/post_office.h"

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>

#include "platform/support/owners.h"
#include "platform/workstation/outside/outgoing_message.h"
#include "tests/platform/alarms/alarm_room.h"
#include "tests/platform/outside/receiving.h"

namespace {

using namespace workstation;
using namespace std::chrono_literals;
using nlohmann::json;
using Mood = Receiving::Mood;
using Words = std::vector<std::string>;

constexpr const char* kSecret = "0123456789abcdef";

/// For 127.0.0.1, signed by itself.
constexpr const char* kCertificate =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBkDCCATagAwIBAgIUOeGkOeb4Vm1RKiPaKr5HjNpx6jcwCgYIKoZIzj0EAwIw\n"
    "FDESMBAGA1UEAwwJMTI3LjAuMC4xMCAXDTI2MTEyMzAwMTYzNloYDzIxMjYxMDMw\n"
    "MDAxNjM2WjAUMRIwEAYDVQQDDAkxMjcuMC4wLjEwWTATBgcqhkjOPQIBBggqhkjO\n"
    "PQMBBwNCAAQuzPfIBlwSI/iBzgmFKaIm9Mt5+IaI3g11Yb2aA/u1nKztLRaNHvOR\n"
    "JXijaUWo7XZ1sVAC2Rx4aHbrhBs7oR3ro2QwYjAdBgNVHQ4EFgQUcpAldA3zp2uS\n"
    "xaVaN5Pmxlm2QYAwHwYDVR0jBBgwFoAUcpAldA3zp2uSxaVaN5Pmxlm2QYAwDwYD\n"
    "VR0TAQH/BAUwAwEB/zAPBgNVHREECDAGhwR/AAABMAoGCCqGSM49BAMCA0gAMEUC\n"
    "IFFshScYfDGOwFV4F5GR06UYP4FVyNRSkZi5qiqoJOqUAiEAnayPtGQZ3v7g6muN\n"
    "fsT8K54VPhWuUMNJ4wBIfMv4poI=\n"
    "-----END CERTIFICATE-----\n"
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgCPM42zuDsflQbiGC\n"
    "lJkpdRB3FJqyyB4+Q8jH4GfrCeWhRANCAAQuzPfIBlwSI/iBzgmFKaIm9Mt5+IaI\n"
    "3g11Yb2aA/u1nKztLRaNHvORJXijaUWo7XZ1sVAC2Rx4aHbrhBs7oR3r\n"
    "-----END PRIVATE KEY-----\n";

class Outside : public AlarmRoom {
 protected:
  ~Outside() override { m_post.reset(); }

  void start(std::chrono::milliseconds patience = 30s) {
    m_cursors = std::make_shared<Cursors>();
    m_floor = [cursors = m_cursors] { return cursors->load(); };
    open(patience);
    m_post = std::make_unique<PostOffice>(m_desk, m_cursors, m_settings);
  }
  void startAnew() {
    m_post.reset();
    m_desk->close();
    m_desk.reset();
    start();
  }
  static json hook(const std::string& name, const std::string& url) {
    return {{"kind", "webhook"}, {"name", name}, {"url", url}, {"secret", kSecret}};
  }
  /// Who is called besides the people, at the first level and at the second.
  void call(const std::vector<json>& first, const std::vector<json>& second = {}) const {
    json levels = json::array({json::array()});
    levels[0].push_back({{"kind", "people"}});
    for (const json& receiver : first) levels[0].push_back(receiver);
    if (!second.empty()) levels.push_back(json(second));
    setCalls(json({{"events", {{"fall", {{"escalate_s", 60}, {"repeat_s", 30}}}}}, {"levels", levels}}).dump());
    EXPECT_TRUE(comes([&] { return m_post->receivers().size() == first.size() + second.size(); }));
  }
  /// A fall that is resolved at once: three numbers.
  void fallAndResolve(std::uint64_t seq) const { ASSERT_TRUE(answer(begin(seq, kFallEvent), AnswerKind::kResolved)); }
  ReceiverStatus status(std::size_t index = 0) const { return m_post->receivers().at(index); }
  /// Each message names the one that was taken before it, and no number is below that.
  static void expectUnbroken(const Receiving& receiving) {
    std::uint64_t last = 0;
    for (const Receiving::Call& call : receiving.calls()) {
      const json message = json::parse(call.body);
      const std::uint64_t number = message["number"];
      if (number == last) continue;  // once more
      EXPECT_EQ(message["previous"], last) << call.body;
      EXPECT_GT(number, last);
      if (call.is_taken) last = number;
    }
  }

  PostOfficeSettings m_settings{.patience = 300ms, .first_pause = 10ms, .longest_pause = 100ms};
  std::shared_ptr<Cursors> m_cursors;
  std::unique_ptr<PostOffice> m_post;
};

TEST_F(Outside, NoNumberIsLostAndNoneOutOfOrderWhateverTheReceiverDoes) {
  Receiving receiving;
  start();
  call({hook("ward", receiving.url())});
  std::uint64_t seq = 0;
  for (const Mood mood : {Mood::kTakes, Mood::kFails, Mood::kSlow, Mood::kHangs, Mood::kDrops, Mood::kRedirects}) {
    receiving.mood = mood;
    const std::size_t before = receiving.calls().size();
    fallAndResolve(++seq);
    EXPECT_TRUE(comes([&] { return receiving.calls().size() >= before + 2; })) << "it is tried again";
    if (mood == Mood::kHangs) startAnew();
    fallAndResolve(++seq);
    if (mood == Mood::kFails) {
      receiving.leave();
      fallAndResolve(++seq);
      EXPECT_TRUE(comes([this] { return status().words.find("refused") != std::string::npos; })) << status().words;
      startAnew();
      receiving.comeBack();
    }
  }
  receiving.mood = Mood::kTakes;
  ASSERT_TRUE(comes([&] { return receiving.numbers().size() >= 3 * seq; }));
  EXPECT_EQ(receiving.numbers().size(), 3 * seq);
  EXPECT_EQ(receiving.numbers().back(), m_desk->lastNumber());
  expectUnbroken(receiving);
  EXPECT_TRUE(comes([this] { return textOf(Trouble::kReceiverNotReached).empty(); }));
}

TEST_F(Outside, AMessageSaysWhatHasHappenedAndIsSigned) {
  Receiving receiving;
  start();
  call({hook("ward", receiving.url())});
  const std::string id = begin(1, kExitEvent);
  ASSERT_TRUE(answer(id, AnswerKind::kFalseAlarm, "Anna", "a \"test\""));
  ASSERT_TRUE(comes([&] { return receiving.calls().size() == 3; }));
  const auto calls = receiving.calls();
  const json called = json::parse(calls[0].body);
  EXPECT_TRUE(called["what"] == "called" && called["level"] == 1 && called["repeat"] == false) << called;
  const std::string began = called["alarm"]["began"];
  EXPECT_EQ(called["alarm"],
            json({{"id", id}, {"seq", 1}, {"run", "run"}, {"event", kExitEvent}, {"kind", "exit"}, {"began", began}}));
  const json answered = json::parse(calls[1].body);
  EXPECT_EQ(answered["answer"], json({{"what", "false_alarm"}, {"by", "Anna"}, {"reason", "a \"test\""}}));
  EXPECT_EQ(json::parse(calls[2].body)["what"], "closed");
  for (const auto& one : calls) {
    EXPECT_EQ(one.signature, "sha256=" + signatureOf(kSecret, one.timestamp, one.body));
    EXPECT_LT(std::abs(std::stoll(one.timestamp) - std::time(nullptr)), 600);
  }
  EXPECT_EQ(signatureOf(kSecret, "1772366431", R"({"number":1})"),
            "1c063b2be62161986b625ab8478cf71807d7d8d4a9013c43521a5d3a31644c28");
}

TEST_F(Outside, AReceiverThatHangsDelaysNoOtherNorAnAlarm) {
  m_settings.patience = 1h;
  Receiving hanging, quick;
  hanging.mood = Mood::kHangs;
  start();
  call({hook("hanging", hanging.url()), hook("quick", quick.url())});
  for (std::uint64_t seq = 1; seq <= 20; ++seq) fallAndResolve(seq);
  EXPECT_TRUE(comes([&] { return quick.numbers().size() == 60; }));
  EXPECT_EQ(hanging.calls().size(), 1U) << "one at a time";
  m_settings.patience = 300ms;
  startAnew();
  EXPECT_TRUE(comes([this] { return !m_post->receivers().empty() && status().words == "no answer within 1 s"; }));
}

TEST_F(Outside, AReceiverIsCalledFromItsLevelOnAndTheOneAddedLaterFromThenOn) {
  Receiving first, second, later;
  start();
  call({hook("first", first.url())}, {hook("second", second.url())});
  const std::string long_one = begin(1, kFallEvent);
  fallAndResolve(2);
  pass(60s);
  EXPECT_TRUE(comes([&] { return second.words() == Words{"called 2"}; }));
  call({hook("first", first.url()), hook("later", later.url())}, {hook("second", second.url())});
  ASSERT_TRUE(answer(long_one, AnswerKind::kComing));
  const std::string next = begin(3, kFallEvent);
  ASSERT_TRUE(answer(next, AnswerKind::kSeen));
  change(4, kFallEvent, false);
  EXPECT_TRUE(comes([&] { return later.words() == Words{"called 1", "answered seen", "ended", "closed"}; }));
  EXPECT_TRUE(comes([&] {
    return second.words() == Words{"called 2", "answered coming"};
  })) << "nothing of what the first level has answered";
  const Words all = {"called 1",        "called 1", "answered resolved", "closed", "called 2",
                     "answered coming", "called 1", "answered seen",     "ended",  "closed"};
  EXPECT_TRUE(comes([&] { return first.words() == all; })) << testing::PrintToString(first.words());
  for (const Receiving* one : {&first, &second, &later}) expectUnbroken(*one);
}

TEST_F(Outside, OfRepeatedCallsWhoWasAwayGetsTheLast) {
  Receiving receiving;
  start();
  call({hook("ward", receiving.url())});
  receiving.leave();
  begin(1, kFallEvent);
  for (int i = 0; i < 5; ++i) pass(60s);
  receiving.comeBack();
  ASSERT_TRUE(comes([&] { return receiving.numbers().size() == 2; }));
  EXPECT_EQ(receiving.numbers().back(), m_desk->lastNumber());
  expectUnbroken(receiving);
}

TEST_F(Outside, OfThousandsOfAlarmsTheOldestThatAreClosedGoOnceReceiversHaveThem) {
  start();
  call({hook("ward", "http://127.0.0.1:9/")});
  m_post.reset();
  m_desk->close();
  constexpr std::uint64_t kAlarms = 700;
  m_limits = {.closed = 100, .waiting = 1000, .entries = 2000};
  std::ofstream file(m_folder / "alarms.jsonl");
  std::uint64_t number = m_desk->lastNumber();
  const auto write = [&](AlarmEntry::Kind kind, std::uint64_t seq) {
    AlarmEntry entry{.kind = kind, .number = ++number, .run = "run"};
    if (seq > 0) {
      entry.time = m_clock->wall();
      entry.alarm = alarmId("run", seq);
      entry.event = kFallEvent;
      entry.level = 1;
    }
    file << lineOf(entry);
  };
  for (std::uint64_t seq = 1; seq <= kAlarms; ++seq) {
    if (seq % 2 == 0) write(AlarmEntry::Kind::kTest, 0);
    write(AlarmEntry::Kind::kRaised, seq);
    write(AlarmEntry::Kind::kCalled, seq);
    if (seq != 5) write(AlarmEntry::Kind::kClosed, seq);
  }
  file.close();
  const auto size = std::filesystem::file_size(m_folder / "alarms.jsonl");
  start();
  EXPECT_TRUE(
      comes([this] { return !m_post->receivers().empty() && status().state == ReceiverStatus::State::kNotReached; }));
  m_desk->look();
  EXPECT_TRUE(m_desk->alarm("run-6")) << "it has still to go out";
  call({});
  EXPECT_TRUE(comes([this] {
    m_desk->look();
    return !m_desk->alarm("run-6");
  }));
  EXPECT_EQ(state("run-5"), "calling 1") << "the open one stays, however old";
  EXPECT_TRUE(m_desk->alarm("run-700"));
  EXPECT_EQ(m_desk->now().alarms.size(), 101U) << "the open one, and as many closed ones as are kept";
  change(5, kFallEvent, true);
  EXPECT_EQ(m_desk->lastNumber(), number) << "known already";
  begin(701, kFallEvent);
  ASSERT_TRUE(settles());
  EXPECT_LT(std::filesystem::file_size(m_folder / "alarms.jsonl"), size / 2);
  startAnew();
  EXPECT_TRUE(m_desk->alarm("run-5") && m_desk->alarm("run-701"));
  m_post.reset();
  m_desk->close();
  std::promise<std::size_t> untold;
  const AlarmStore small({.calls = [](const StoredCalls&) {},
                          .loaded = [&](const AlarmPast& past) { untold.set_value(past.untold); },
                          .written = [](std::uint64_t) {}},
                         {.closed = 10, .waiting = 20, .entries = 50});
  EXPECT_GT(untold.get_future().get(), 50U) << "too many that somebody may wait for: they go, but are counted";
}

TEST_F(Outside, TellsWhyAReceiverIsNotReachedAndWhatCameOfATest) {
  m_settings = {.patience = 1min, .first_pause = 1h, .longest_pause = 1h};
  Receiving receiving;
  const GLibPtr<GTlsCertificate> certificate(g_tls_certificate_new_from_pem(kCertificate, -1, nullptr));
  ASSERT_TRUE(certificate);
  Receiving unknown(certificate.get());
  receiving.mood = Mood::kRedirects;
  start();
  call({hook("ward", receiving.url()), hook("secure", unknown.url())});
  EXPECT_EQ(m_desk->test("Anna").how, DeskReply::How::kTaken);
  ASSERT_TRUE(comes([this] { return status(0).test && status(1).test; }));
  EXPECT_TRUE(status(0).words.starts_with("307")) << status(0).words;
  EXPECT_EQ(receiving.calls().size(), 1U) << "a redirect is not followed";
  EXPECT_EQ(status(1).test->words, "nobody whom this machine trusts vouches for its certificate");
  EXPECT_TRUE(unknown.calls().empty());
  EXPECT_EQ(m_desk->test("Anna").how, DeskReply::How::kRefused) << "one after the other";
  const std::string trouble = textOf(Trouble::kReceiverNotReached);
  EXPECT_TRUE(trouble.find("ward is not reached: 307") != std::string::npos &&
              trouble.find("secure is not reached: nobody") != std::string::npos)
      << trouble;
  receiving.mood = Mood::kFails;
  begin(1, kFallEvent);
  EXPECT_TRUE(comes([this] { return status(0).words.starts_with("503"); })) << "a new call waits for no pause";
  receiving.mood = Mood::kTakes;
  begin(2, kFallEvent);
  ASSERT_TRUE(comes([&] { return receiving.words() == Words{"test", "called 1", "called 1"}; }));
  EXPECT_TRUE(comes([this] { return status(0).test->is_taken && status(0).state == ReceiverStatus::State::kReached; }));
  EXPECT_TRUE(comes([] { return textOf(Trouble::kReceiverNotReached).find("ward") == std::string::npos; }));
  EXPECT_EQ(json::parse(receiving.calls()[0].body)["test"], true);
}

/// What the journal holds for it comes once that can be read, and then what was told meanwhile once more.
TEST_F(Outside, AJournalThatCannotBeReadKeepsNobodyFromBeingCalled) {
  Receiving receiving;
  start();
  call({hook("ward", receiving.url())});
  fallAndResolve(1);
  EXPECT_TRUE(comes([&] { return receiving.calls().size() == 3; }));
  receiving.mood = Mood::kFails;
  begin(2, kFallEvent);
  EXPECT_TRUE(comes([this] { return status().state == ReceiverStatus::State::kNotReached; }));
  m_post.reset();
  m_desk->close();
  m_desk.reset();
  std::filesystem::rename(m_folder / "alarms.jsonl", m_folder / "away");
  std::filesystem::create_directory(m_folder / "alarms.jsonl");
  receiving.mood = Mood::kTakes;
  const std::size_t before = receiving.calls().size();
  resetEvents("run2");
  start(0ms);
  publishEvent({m_clock->wall(), "changed", kFallEvent, kFallEvent, true, false, 3, "run2", 0});
  const auto events = [&] {
    Words told;
    const auto calls = receiving.calls();
    for (std::size_t i = before; i < calls.size(); ++i)
      told.push_back(json::parse(calls[i].body)["alarm"]["seq"].dump());
    return told;
  };
  EXPECT_TRUE(comes([&] { return events() == Words{"3"}; })) << "at once";
  ASSERT_EQ(::renameat2(AT_FDCWD, (m_folder / "away").c_str(), AT_FDCWD, (m_folder / "alarms.jsonl").c_str(),
                        RENAME_EXCHANGE),
            0);
  EXPECT_TRUE(comes([&] {
    m_desk->look();
    return events().size() >= 4;
  }));
  EXPECT_EQ(events(), (Words{"3", "2", "3", "2"})) << "its end last: the run that saw it is over";
}

TEST_F(Outside, WhoHasGotWhatIsKnownAfterARestartAndElseWhatIsOpenGoesOutAgain) {
  Receiving receiving;
  start();
  call({hook("ward", receiving.url())});
  fallAndResolve(1);
  begin(2, kFallEvent);
  ASSERT_TRUE(comes([&] { return receiving.numbers().size() == 4; }));
  startAnew();
  begin(3, kFallEvent);
  ASSERT_TRUE(comes([&] { return receiving.numbers().size() == 5; }));
  EXPECT_EQ(receiving.calls().size(), 5U) << "nothing twice";
  const std::uint64_t last = m_desk->lastNumber();
  m_post.reset();
  m_desk->close();
  m_desk.reset();
  m_folder.write("receivers.json", "{");
  start();
  EXPECT_TRUE(comes([&] { return receiving.calls().size() == 7; })) << "the two that are open";
  m_post.reset();
  m_desk->close();
  m_desk.reset();
  // The journal is lost, the cursors are not: numbers that were given out are not given again.
  m_folder.write("alarms.jsonl", "");
  start();
  begin(4, kFallEvent);
  EXPECT_GT(m_desk->lastNumber(), last);
  EXPECT_TRUE(comes([&] { return receiving.calls().size() >= 8; }));
}

}  // namespace
