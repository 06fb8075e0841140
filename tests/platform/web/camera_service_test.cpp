// The page's way to another camera: what may be asked for, and what is told of it. The checker is a script here.
#include "platform/workstation/web/camera_service.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "platform/workstation/camera/chosen_optics.h"
#include "platform/workstation/parameters/changes.h"
#include "platform/workstation/web/camera_address.h"
#include "tests/platform/conditions.h"
#include "tests/platform/web/http_serving.h"

namespace {

using namespace workstation;
using nlohmann::json;

constexpr const char* kCamera = "/platform/camera";

class CameraServing : public HttpServing {
 protected:
  /// `checker`: what the script does with the question on its standard input.
  void serve(const std::string& checker, const std::string& source, std::chrono::seconds patience) {
    m_folder.write("camera.json", R"({"source": ")" + source + "\"}");
    m_folder.write("checker", "#!/bin/sh\n" + checker + "\n");
    ::chmod((m_folder / "checker").c_str(), S_IRWXU);
    m_server = std::make_unique<HttpServer>(m_settings);
    addCamera(*m_server, {.checker = m_folder / "checker", .patience = patience});
    m_port = m_server->listen(parseListenAddress("127.0.0.1:0"));
  }
  HttpReply post(const std::string& form, const char* headers = kFormFromPage) const {
    return ask("POST", kCamera, headers, form);
  }
  json known() const { return json::parse(ask("GET", kCamera).body); }
  bool isDone() const { return known()["check"]["state"] == "done"; }
};

constexpr const char* kFits = R"(cat > "$0.asked"
echo '{"end": "fits", "fits": true, "problem": "", "advice": "", "facts": [["Video", "H.264"]], "fingerprint": ""}'
printf 'JPEG'
)";

TEST_F(CameraServing, ShowsWhatWasFoundAndNoPassword) {
  serve(kFits, "rtsp://user:secret@127.0.0.1:1/old", std::chrono::seconds(25));
  EXPECT_TRUE(known()["check"].is_null());
  const std::string form =
      "action=check&address=+rtsp%3A%2F%2F10.0.0.9%2Froom%3Fkey%3Dsecret&user=ward&password=s%20ecret";
  EXPECT_EQ(post(form, "Content-Type: application/x-www-form-urlencoded\r\n").status, 403) << "a foreign page";
  EXPECT_EQ(ask("POST", std::string(kCamera) + "?" + form, kFromPage).status, 400) << "an address is remembered";
  EXPECT_EQ(post(form).status, 202);
  ASSERT_TRUE(comes([this] { return isDone(); }));
  const json asked = json::parse(m_folder.read("checker.asked"));
  EXPECT_EQ(asked["source"], "rtsp://10.0.0.9/room?key=secret");
  EXPECT_EQ(asked["user"].get<std::string>() + asked["password"].get<std::string>(), "wards ecret");
  const json now = known();
  EXPECT_EQ(now.dump().find("ecret"), std::string::npos) << now;
  EXPECT_EQ(now["source"], "rtsp://127.0.0.1:1/old");
  EXPECT_EQ(now["check"]["address"], "rtsp://10.0.0.9/room?...");
  EXPECT_EQ(ask("GET", now["check"]["picture"]).body, "JPEG");
  EXPECT_EQ(ask("GET", "/platform/camera/picture?check=7").status, 404);
  EXPECT_EQ(m_folder.read("system.log").find("ecret"), std::string::npos);
  EXPECT_EQ(post("action=take_over&check=7").status, 409) << "not what was tried last";
  EXPECT_EQ(post("action=take_over&check=1").status, 409) << "no program watches here";
}

TEST_F(CameraServing, IsNotHeldUpByACheckThatHangsAndGivesUpOneThatSaysNothing) {
  serve("exec sleep 60", "rtsp://127.0.0.1:1/old", std::chrono::seconds(1));
  EXPECT_EQ(post("action=check&address=rtsp://10.0.0.9/").status, 202);
  EXPECT_EQ(post("action=check&address=rtsp://10.0.0.9/").status, 409) << "one at a time";
  ASSERT_TRUE(comes([this] { return isDone(); })) << "killed in the end";
  EXPECT_EQ(known()["check"]["end"], "broken");
  EXPECT_EQ(post("action=take_over&check=1").status, 409);
  EXPECT_EQ(post("action=check&address=rtsp://10.0.0.9/").status, 202);
  m_server.reset();  // and nobody waits for the second
}

TEST_F(CameraServing, TakesNothingOverFromARecording) {
  serve(kFits, "film.mp4", std::chrono::seconds(25));
  EXPECT_EQ(post("action=check&address=rtsp://10.0.0.9/").status, 202);
  ASSERT_TRUE(comes([this] { return isDone(); }));
  EXPECT_TRUE(known()["recording"]);
  const HttpReply refused = post("action=take_over&check=1");
  EXPECT_EQ(refused.status, 409);
  EXPECT_NE(refused.body.find("./run --source"), std::string::npos) << refused.body;
}

TEST_F(CameraServing, KeepsWhichLensAndSensorCountFromTheNextStartOn) {
  serve(kFits, "rtsp://127.0.0.1:1/old", std::chrono::seconds(25));
  openChanges(m_folder.path());
  const json used = {{"product_name", "AXIS Q1656"}, {"focal_length_um", 3700}, {"chosen", nullptr}};
  EXPECT_EQ(known()["optics"], used);
  for (const char* lens : {"", "0", "1000001", "-1", "3.7", "%2B3700", " 3700", "3700x", "99999999999", "[3700]"}) {
    const HttpReply refused = post(std::string("action=optics&product_name=AXIS&focal_length_um=") + lens);
    EXPECT_EQ(refused.status, 400) << lens;
    EXPECT_NE(refused.body.find("a whole number from 1 to 1000000\n"), std::string::npos) << refused.body;
  }
  EXPECT_EQ(post("action=optics&focal_length_um=2800").status, 400) << "no model";
  EXPECT_EQ(post("action=optics&product_name=" + std::string(5000, 'x') + "&focal_length_um=1").status, 500)
      << "what the next start could not read";
  EXPECT_FALSE(std::filesystem::exists(m_folder / "chosen-optics.json"));

  const HttpReply taken = post("action=optics&product_name=AXIS+P3265-LV&focal_length_um=3700");
  EXPECT_EQ(taken.status, 202);
  EXPECT_EQ(json::parse(taken.body)["optics"]["chosen"]["product_name"], "AXIS P3265-LV");
  EXPECT_EQ(known()["optics"]["product_name"], "AXIS Q1656") << "until the next start";
  EXPECT_EQ(post("action=optics&product_name=AXIS+P3265-LV&focal_length_um=1000000").status, 202);
  std::string changes;
  const json noted = json::parse(changesDocument(10));
  for (const char* part : {"key", "from", "to"}) {
    for (const json& one : noted["changes"]) changes += one[part].get<std::string>() + ";";
  }
  EXPECT_EQ(changes, "camera.focal_length_um;camera.product_name;3700;AXIS Q1656;1000000;AXIS P3265-LV;");

  CameraDescription next;
  EXPECT_NE(useChosenOptics(m_folder.path(), next).find("in place of AXIS Q1656 with 3700 um"), std::string::npos);
  EXPECT_EQ(opticsOf(next), (Optics{"AXIS P3265-LV", 1'000'000}));
  EXPECT_EQ(post("action=optics&product_name=AXIS+Q1656&focal_length_um=3700").status, 202);
  EXPECT_EQ(known()["optics"], used) << "nothing else is to come";
  std::filesystem::remove(m_folder / "chosen-optics.json");
  std::filesystem::create_directory(m_folder / "chosen-optics.json");
  EXPECT_EQ(post("action=optics&product_name=AXIS+Q1715&focal_length_um=3700").status, 500);
  EXPECT_EQ(known()["optics"], used) << "what is not kept was not chosen";
}

TEST(CameraAddress, IsOfANetworkAndHoldsNoPassword) {
  const CameraSource camera = cameraFrom({{"address", " RTSP://ward:s%2Fx@10.0.0.9:554/a?b=c "}});
  EXPECT_EQ(camera.uri + " " + camera.login.user + " " + camera.login.password, "RTSP://10.0.0.9:554/a?b=c ward s/x");
  const std::string digits(64, 'a');
  EXPECT_EQ(cameraFrom({{"address", "rtsps://h/"}, {"certificate", digits}}).certificate, digits);
  const HttpQuery refusals[] = {{},
                                {{"address", ""}},
                                {{"address", "/dev/video0"}},
                                {{"address", "file:///etc/passwd"}},
                                {{"address", "v4l2:///dev/video0"}},
                                {{"address", "rtsp:///path"}},
                                {{"address", "rtsp://h/\n"}},
                                {{"address", "rtsp://a%0Ab:c@h/"}},
                                {{"address", "rtsp://%FF:c@h/"}},
                                {{"address", "http://h/" + std::string(3000, 'x')}},
                                {{"address", "rtsp://u:p@h/"}, {"user", "x"}},
                                {{"address", "rtsp://h/"}, {"password", "secret"}},
                                {{"address", "rtsp://h/"}, {"user", "a\nb"}},
                                {{"address", "rtsp://h/"}, {"certificate", digits}},
                                {{"address", "https://h/"}, {"certificate", "12"}}};
  for (const HttpQuery& form : refusals) EXPECT_THROW(cameraFrom(form), std::runtime_error) << json(form);
}

}  // namespace
