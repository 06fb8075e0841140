#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/workstation/camera/chosen_optics.h"
#include "platform/workstation/camera/taken_camera.h"
#include "platform/workstation/launcher/access/launch_web.h"
#include "platform/workstation/launcher/floor_reset.h"
#include "platform/workstation/launcher/launch_media.h"
#include "platform/workstation/launcher/launch_plan.h"
#include "platform/workstation/launcher/launch_request.h"
#include "platform/workstation/launcher/settings_comparison.h"
#include "platform/workstation/parameters/stored_parameters.h"
#include "tests/platform/recording_writer.h"
#include "tests/platform/state_folder.h"

namespace {

using namespace workstation;

std::vector<std::string> words(const std::string& line) {
  std::istringstream stream(line);
  return {std::istream_iterator<std::string>(stream), {}};
}

TEST(CommandLine, NamesSourceAndMode) {
  const LaunchRequest none = parseCommandLine({});
  EXPECT_FALSE(none.source || none.replay || none.help);
  EXPECT_TRUE(parseCommandLine({"--help"}).help);
  const LaunchRequest live = parseCommandLine(words("--source a.mp4 --settings s.json --state dir --loop"));
  EXPECT_EQ(*live.source + *live.settings + *live.state, "a.mp4s.jsondir");
  EXPECT_TRUE(live.loop && !live.replay);
  const LaunchRequest replay = parseCommandLine(words("replay a.mp4 --json --truth t.jsonl"));
  EXPECT_TRUE(replay.replay && replay.json);
  EXPECT_EQ(*replay.source + *replay.truth, "a.mp4t.jsonl");
  const LaunchRequest model = parseCommandLine(words("model check replay"));
  EXPECT_TRUE(model.replay && model.model == "replay" && !model.source) << "on the demo, and nothing stays";
  EXPECT_TRUE(parseCommandLine(words("model --help")).help);
  EXPECT_EQ(parseCommandLine(words("--source a --reset floor --settings s")).reset, "floor");
  const LaunchRequest sets = parseCommandLine(words("replay --set A=1 B= t.jsonl --json --set=A=x=y"));
  EXPECT_EQ(*sets.source, "t.jsonl");
  EXPECT_EQ(sets.sets, (std::vector<ParameterGroup>{{{"A", "1"}, {"B", ""}}, {{"A", "x=y"}}}));
  const LaunchRequest explain = parseCommandLine(words("explain t.jsonl --event 7 --at 41.5"));
  EXPECT_EQ(*explain.explained + *explain.event + *explain.at, "t.jsonl741.5");
  EXPECT_FALSE(explain.replay);
  EXPECT_EQ(parseCommandLine(words("--trace dir")).trace, "dir");
  EXPECT_EQ(parseCommandLine(words("--source rtsp://host --login l")).login, "l");
  EXPECT_FALSE(parseCommandLine(words("replay demo")).source) << "none is the demo";
  EXPECT_EQ(parseCommandLine({"--state", "\xC3\xA4/\xFF"}).state, "\xC3\xA4/\xFF") << "bytes, whatever the language";
}

TEST(CommandLine, RefusesWhatItCannotObey) {
  for (const char* line : {"replay",
                           "--json",
                           "--truth t",
                           "--source",
                           "--source a --source b",
                           "demo",
                           "replay a --source b",
                           "replay a --listen 127.0.0.1:0",
                           "replay a --user x",
                           "replay a --tls",
                           "replay a --reset floor",
                           "replay a --loop",
                           "--password-file p",
                           "--reset beds",
                           "--settings s",
                           "--loop",
                           "--threads 0",
                           "--threads 65",
                           "replay a --threads 2x",
                           "--precision int16",
                           "--eyes keen",
                           "--set A=1",
                           "replay a --set",
                           "replay a --set A",
                           "replay a --set A=1 A=2",
                           "replay a --set A=1 --state b",
                           "replay a --set A=1 --set A=2 --trace t",
                           "explain",
                           "explain a b",
                           "explain a --event x",
                           "explain a --event -1",
                           "explain a --json",
                           "--at 3",
                           "--source rtsp://ward:secret@host/room",
                           "--source film.mp4 --login l",
                           "--login l",
                           "replay a --event 1",
                           "model check a --trace b",
                           "model check a --set A=1"}) {
    EXPECT_THROW(parseCommandLine(words(line)), UsageError) << line;
  }
  for (const char* line : {"model", "model check", "model a b", "model check a b", "model check a --state b"}) {
    EXPECT_THROW(parseCommandLine(words(line)), UsageError) << line;
  }
}

TEST(StateName, TellsSourcesApart) {
  const auto name = [](const std::string& source) {
    LaunchRequest request;
    request.source = source;
    return stateName(request);
  };
  EXPECT_EQ(stateName({}), "demo");
  EXPECT_EQ(name("/a/ward 3.mp4").substr(0, 7), "ward_3-");
  EXPECT_NE(name("/a/x.mp4"), name("/b/x.mp4"));
  EXPECT_EQ(name("/a/x.mp4"), name("/a/../a/./x.mp4"));
  EXPECT_EQ(name("rtsp://ward:sec/ret@host"), name("rtsp://host")) << "a new password is no new camera";
  EXPECT_NE(name("http://host/video?camera=1"), name("http://host/video?camera=2"));
  EXPECT_EQ(name("http://host/video?password=secret").find("secret"), std::string::npos);
}

/// A source tree with a demo, a manifest and three models, and a place for state.
class Launch : public testing::Test {
 protected:
  Launch() {
    for (const char* folder : {"simulator/demo", "package", "models", "state"}) {
      std::filesystem::create_directories(m_tree / folder);
    }
    Recording recording;
    recording.format = "vp8enc deadline=1 ! webmmux name=mux";
    EXPECT_TRUE(writeRecording(recording, (m_tree / "simulator/demo/demo.webm").string()));
    m_tree.write("simulator/demo/demo.settings.json",
                 R"({"focal_length_um": 5000, "parameters": {"Sensitivity": "0.5"}})");
    m_tree.write("package/manifest.json", R"({"parameters": [{"name": "Sensitivity", "default": "0.38"},
        {"name": "LandscapeModelFileName", "default": "l.onnx"}, {"name": "PortraitModelFileName", "default": "p.onnx"},
        {"name": "mobilenetModelFileName", "default": "d.onnx"}, {"name": "Detection1Active", "default": "false"}]})");
    for (const char* model : {"l", "p", "d"}) {
      m_tree.write("models/" + std::string(model) + ".onnx", "network");
      m_tree.write("models/" + std::string(model) + ".onnx.json", R"({
          "sha256": "3009be769fb8f956e8413ee9f3e0836e34968bc40457d0a10c549d2edcf00cc1",
          "input": {"name": "picture", "shape": [1, 2, 2, 3], "type": "uint8"},
          "outputs": [{"name": "x", "layer": "x", "shape": [1], "type": "float32"}]})");
    }
    m_request.state = (m_tree / "state").string();
  }

  LaunchPlan prepare() const { return prepareLaunch(m_request, m_tree.path(), false); }
  /// The lines that a user gets to read.
  std::string refusal() const {
    try {
      prepare();
    } catch (const std::exception& error) {
      return error.what();
    }
    return "(none)";
  }
  std::string demo() const { return (m_tree / "simulator/demo/demo.webm").string(); }

  StateFolder m_tree;
  LaunchRequest m_request;
};

TEST_F(Launch, LaysOutTheDemo) {
  const LaunchPlan plan = prepare();
  EXPECT_EQ(plan.program, "velmor_care");
  EXPECT_EQ(plan.environment.at("VELMOR_OUTPUT"), "text");
  EXPECT_FALSE(plan.environment.contains("VELMOR_CLOCK"));
  const bool has_memory =
      std::filesystem::exists("/dev/shm") && std::filesystem::space("/dev/shm").available > 64 << 20;
  EXPECT_TRUE(!has_memory || plan.environment.at("VELMOR_TMP") == "/dev/shm") << "no disk for what is passed on";
  const CameraDescription camera = loadCameraDescription(plan.environment.at("VELMOR_CAMERA"));
  EXPECT_EQ(camera.source, demo());
  EXPECT_TRUE(camera.loop);
  EXPECT_EQ(camera.focal_length_um, 5000U);
  EXPECT_EQ(camera.parameters.at("Sensitivity"), "0.5");
  for (const char* folder : {"/usr/local/packages/velmor_care/", "/mnt/flash/usr/local/packages/velmor_care/"}) {
    const std::filesystem::path package = plan.environment.at("VELMOR_ROOT") + folder;
    EXPECT_EQ(std::filesystem::canonical(package / "d.onnx"), m_tree / "models/d.onnx");
    EXPECT_TRUE(std::filesystem::exists(package / "manifest.json"));
    EXPECT_EQ(std::filesystem::read_symlink(package / "html"), m_tree / "web");
  }
  EXPECT_NE(refusal().find("another run is using this state directory"), std::string::npos) << refusal();
}

TEST_F(Launch, WritesNothingThatStandsThereAlready) {
  const auto file = [this] {
    prepare();
    struct stat status {};
    EXPECT_EQ(::stat((m_tree / "state/camera.json").c_str(), &status), 0);
    return status.st_ino;
  };
  const auto first = file();
  EXPECT_EQ(file(), first) << "a start on a disk without room goes on";
  std::ofstream(m_tree / "state/camera.json", std::ios::app) << "damage";
  EXPECT_NE(file(), first);
}

TEST_F(Launch, ACameraThatWasTakenOverCountsUntilAnotherIsNamedOrItIsReset) {
  const auto takeOver = [this] {
    storeTakenCamera(*m_request.state, {{.uri = "rtsp://next/", .login = {"ward", "s3cret"}}, "rtsp://old/", "now"});
  };
  const auto camera = [this] { return loadCameraDescription((m_tree / "state/camera.json").string()); };
  m_request.source = "rtsp://ward:new@old/";
  takeOver();
  EXPECT_EQ(prepare().camera_line,
            "Camera: rtsp://next/, taken over on the page in place of rtsp://old/; ./run --reset camera ends that\n");
  EXPECT_EQ(camera().source + loginOf(sourceOf(camera())).password, "rtsp://next/s3cret");
  EXPECT_NE(resetCamera(m_request, m_tree.path()).find("the camera is rtsp://old/ again"), std::string::npos);
  EXPECT_NE(resetCamera(m_request, m_tree.path()).find("nothing to reset"), std::string::npos);
  EXPECT_EQ(prepare().camera_line, "");
  EXPECT_EQ(camera().source, "rtsp://ward:new@old/");
  takeOver();
  m_request = parseCommandLine({"replay", demo(), "--state", *m_request.state});
  EXPECT_EQ(prepare().camera_line, "") << "a replay is of what it names";
  EXPECT_EQ(camera().source, demo());
  m_request = parseCommandLine({"--source", "rtsp://other/", "--state", *m_request.state});
  EXPECT_NE(prepare().camera_line.find("counts no more"), std::string::npos);
  EXPECT_EQ(camera().source, "rtsp://other/");
  for (const auto& entry : std::filesystem::directory_iterator(m_tree / "state")) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("taken-camera")) << entry.path();
  }
  m_tree.write("state/taken-camera.json", R"({"source": "rtsp://next/", "login": "../other"})");
  EXPECT_NE(refusal().find("./run --reset camera"), std::string::npos) << refusal();
}

TEST_F(Launch, LensAndSensorThatWereChosenCountUntilOthersAreNamedOrTheyAreReset) {
  const auto camera = [this] { return loadCameraDescription((m_tree / "state/camera.json").string()); };
  const auto lens = [&camera] { return opticsOf(camera()).product_name + std::to_string(camera().focal_length_um); };
  const auto choose = [&](const std::string& model, std::uint32_t focal_length_um) {
    storeChosenOptics(*m_request.state, {model, focal_length_um}, camera());
  };
  const auto isKept = [this] { return std::filesystem::exists(m_tree / "state/chosen-optics.json"); };
  const auto start = [&] {
    const std::string line = prepare().camera_line;
    return line + lens();
  };
  EXPECT_EQ(prepare().camera_line, "");
  choose("AXIS Q1715", 2800);
  const std::string line = "Lens: AXIS Q1715 with 2800 um, chosen on the page in place of AXIS Q1656 with 5000 um; ";
  EXPECT_EQ(prepare().camera_line, line + "./run --reset camera ends that\n");
  EXPECT_EQ(lens(), "AXIS Q17152800");
  choose("AXIS Q1656", 4000);  // while the one before counts
  EXPECT_NE(prepare().camera_line.find("4000 um, chosen on the page in place of AXIS Q1656 with 5000 um"),
            std::string::npos);
  EXPECT_EQ(lens(), "AXIS Q16564000");
  EXPECT_NE(resetCamera(m_request, m_tree.path()).find("lens and the sensor"), std::string::npos);
  EXPECT_FALSE(isKept());
  EXPECT_EQ(start(), "AXIS Q16565000");

  choose("AXIS Q1715", 2800);
  const LaunchRequest live = m_request;
  m_request = parseCommandLine({"replay", demo(), "--state", *m_request.state});
  EXPECT_EQ(start(), "AXIS Q16563700") << "a replay is of what it names";
  m_request = live;
  m_tree.write("s.json", R"({"product_name": "AXIS Q1715", "focal_length_um": 2800})");
  m_request.settings = (m_tree / "s.json").string();
  EXPECT_EQ(prepare().camera_line, "") << "named by the start as well";
  EXPECT_FALSE(isKept());
  choose("AXIS Q1715", 3000);
  m_request.settings.reset();
  EXPECT_NE(prepare().camera_line.find("3000 um, counts no more"), std::string::npos);
  EXPECT_EQ(lens(), "AXIS Q16565000");
  EXPECT_FALSE(isKept());
  const std::string named = R"({"product_name": "A", "focal_length_um": 1)";
  for (const std::string& damage : {std::string(), std::string("[]"), named + "}",
                                    named + R"(, "in_place_of": {"product_name": "", "focal_length_um": 1}})"}) {
    m_tree.write("state/chosen-optics.json", damage);
    EXPECT_NE(refusal().find("./run --reset camera"), std::string::npos) << refusal();
  }
}

TEST_F(Launch, ReplaysInAPlaceThatGoesAgain) {
  m_tree.write("t.jsonl", "{}");
  m_request = parseCommandLine({"replay", demo(), "--json", "--truth", (m_tree / "t.jsonl").string()});
  std::filesystem::remove(m_tree / "models/l.onnx");
  LaunchPlan plan = prepare();
  const std::string state = plan.place.directory();
  EXPECT_EQ(plan.program, "velmor_reference") << "which needs no network";
  for (const auto& [name, value] : {std::pair<const char*, std::string>{"VELMOR_CLOCK", "replay"},
                                    {"VELMOR_OUTPUT", "json"},
                                    {"VELMOR_TRUTH", m_tree / "t.jsonl"}}) {
    EXPECT_EQ(plan.environment.at(name), value);
  }
  EXPECT_FALSE(loadCameraDescription(plan.environment.at("VELMOR_CAMERA")).loop) << "a file ends";
  std::optional<LaunchPlan> moved(std::move(plan));
  EXPECT_TRUE(std::filesystem::exists(state));
  moved.reset();
  EXPECT_FALSE(std::filesystem::exists(state));
}

TEST_F(Launch, TakesADescriptionAndSettingsOverIt) {
  m_tree.write("cam.json", R"({"source": "simulator/demo/demo.webm", "loop": true, "rotation": 90,
                               "focal_length_um": 2800, "parameters": {"Sensitivity": "0.1"}})");
  m_tree.write("s.json", R"({"rotation": 180, "mirrored": true, "product_name": "AXIS P1",
                             "parameters": {"Sensitivity": "0.2"}})");
  m_request.source = (m_tree / "cam.json").string();
  m_request.settings = (m_tree / "s.json").string();
  const CameraDescription camera = requestedCamera(m_request, m_tree.path());
  EXPECT_EQ(camera.source, demo());
  EXPECT_TRUE(camera.loop && camera.mirrored);
  EXPECT_EQ(camera.rotation, 180U);
  EXPECT_EQ(camera.focal_length_um, 2800U);
  EXPECT_EQ(camera.product_name, "AXIS P1");
  EXPECT_EQ(camera.parameters.at("Sensitivity"), "0.2");
}

TEST_F(Launch, RefusesSourcesInOneLine) {
  m_tree.write("empty.mp4", "");
  m_tree.write("text.mp4", "this is no video, whatever its name says\n");
  ASSERT_EQ(::mkfifo((m_tree / "fifo").c_str(), 0600), 0);
  for (const auto& [file, problem] : {std::pair{"none.mp4", "there is no such file"},
                                      {"empty.mp4", "is empty"},
                                      {"models", "is a directory"},
                                      {"text.mp4", "is not a video that can be played"},
                                      {"fifo", "is a FIFO; a replay needs a file"}}) {
    m_request.source = (m_tree / file).string();
    m_request.replay = std::string(file) == "fifo";
    EXPECT_EQ(refusal().rfind(*m_request.source + ": " + problem, 0), 0U) << refusal();
    EXPECT_EQ(refusal().find('\n'), std::string::npos);
  }
  EXPECT_TRUE(std::filesystem::is_empty(m_tree / "state"));
}

/// A trace needs neither its video nor a network.
class Retrace : public Launch {
 protected:
  Retrace() {
    std::filesystem::remove_all(m_tree / "models");
    std::filesystem::create_directories(m_tree / "models");
    m_tree.write("package/manifest.json", R"({"parameters": [
        {"name": "Sensitivity", "default": "0.38", "type": "float", "min": 0, "max": 1},
        {"name": "MaxDisappeared", "default": "8", "type": "int", "min": 0, "max": 1000},
        {"name": "LarodChipType", "default": "2", "type": "int", "min": 0, "max": 255},
        {"name": "Detection1Active", "default": "false", "type": "bool"}]})");
    m_tree.write("t.jsonl", kHeader + "\n" +
                                R"({"kind": "later"})"
                                "\n" +
                                kSettings +
                                R"({"kind": "cycle"})"
                                "\n");
    ask("");
  }
  void ask(const std::string& more) { m_request = parseCommandLine(words("replay " + path() + " " + more)); }
  std::string path() const { return (m_tree / "t.jsonl").string(); }

  const std::string kHeader =
      R"({"kind": "trace", "rotation": 90, "version": 1, "product_name": "P", "focal_length_um": 2800})";
  const std::string kSettings = R"({"kind": "settings", "parameters": {"Sensitivity": "0.2", "MaxDisappeared": "5",)"
                                R"( "Detection1Active": "true", "LarodChipType": "2"}})"
                                "\n";
};

TEST_F(Retrace, TakesTheCameraFromTheTraceAndTheSetOverIt) {
  m_tree.write("new.jsonl", kHeader + "\nof a run before\n");
  ask("--set Sensitivity=0.5 --trace " + (m_tree / "new.jsonl").string());
  const LaunchPlan plan = prepare();
  EXPECT_EQ(plan.program, "velmor_retrace");
  for (const auto& [name, value] : {std::pair<const char*, std::string>{"VELMOR_RETRACE", path()},
                                    {"VELMOR_SET", R"({"Sensitivity":"0.5"})"},
                                    {"VELMOR_TRACE", m_tree / "new.jsonl"},
                                    {"VELMOR_CLOCK", "replay"},
                                    {"VELMOR_OUTPUT", "replay"}}) {
    EXPECT_EQ(plan.environment.at(name), value);
  }
  const CameraDescription camera = loadCameraDescription(plan.environment.at("VELMOR_CAMERA"));
  EXPECT_EQ(camera.rotation, 90U);
  EXPECT_EQ(camera.focal_length_um, 2800U);
  EXPECT_EQ(camera.product_name, "P");
  EXPECT_EQ(
      camera.parameters,
      (ParameterGroup{
          {"Detection1Active", "true"}, {"LarodChipType", "2"}, {"MaxDisappeared", "5"}, {"Sensitivity", "0.5"}}));
}

TEST_F(Retrace, RefusesWhatItCannotSetOrWriteInOneLine) {
  const std::string folder = m_tree.path().string();
  m_tree.write("settings.json", R"({"kind": "settings"})");
  ASSERT_EQ(::mkfifo((m_tree / "pipe").c_str(), 0600), 0);
  for (const auto& [more, why] :
       {std::pair<std::string, std::string>{"--set Sensitivity=1.5",
                                            "--set Sensitivity=1.5: must be a number from 0 to 1"},
        {"--set MaxDisappeared=1.5", "--set MaxDisappeared=1.5: must be a whole number from 0 to 1000"},
        {"--set Detection1Active=1", "--set Detection1Active=1: must be \"true\" or \"false\""},
        {"--set Detection1Active=\x1B[2J", "--set Detection1Active=?[2J: must be"},
        {"--set Sensitivty=1", "--set Sensitivty=1: is not a parameter; "},
        {"--set LarodChipType=2", "LarodChipType needs the picture again: replay the video instead"},
        {"--settings s", "--settings is for a video"},
        {"--state s", "--state is for a video"},
        {"--trace " + path(), path() + ": is what the run reads; the trace needs a file of its own"},
        {"--trace " + folder, folder + ": is a directory; "},
        {"--trace " + folder + "/settings.json", folder + "/settings.json: is there already and is no trace; "},
        {"--trace " + folder + "/pipe", folder + "/pipe: is no file; "},
        {"--trace " + folder + "/none/t", folder + "/none: there is no such folder"}}) {
    ask(more);
    EXPECT_EQ(refusal().rfind(why, 0), 0U) << refusal();
    EXPECT_EQ(refusal().find('\n'), std::string::npos);
  }
}

TEST_F(Retrace, RefusesADamagedOpeningWithFileAndLine) {
  const auto header = [this](const std::string& from, const std::string& to) {
    return std::string(kHeader).replace(kHeader.find(from), from.size(), to) + "\n";
  };
  for (const auto& [text, why] :
       {std::pair<std::string, std::string>{header("version\": 1", "version\": 2"),
                                            " line 1: is of version 2; allowed is 1"},
        {R"({"t": 0.5, "people": []})"
         "\n",
         " line 1: is not the header of a trace, and "},
        {header("90", "45"), " line 1: rotation: cannot be 45; allowed are 0, 90, 180 and 270"},
        {header("product_name", "product"), " line 1: \"product_name\" is missing"},
        {"\xEF\xBB\xBF" + kHeader + "\n", " line 1: begins with a byte order mark; save it without"},
        {kHeader, " line 1: is cut off; "},
        {kHeader + "\n", " line 2: is missing; "},
        {kHeader + "\nx\n", " line 2: is not a line of a trace; "},
        {kHeader + "\n" +
             R"({"kind": "cycle"})"
             "\n" +
             kSettings,
         " line 2: comes before the settings; "},
        {kHeader + "\n" + kSettings.substr(0, 60), " line 2: is cut off; "},
        {kHeader + "\n" +
             R"({"kind": "settings", "parameters": {"Sensitivity": 1}})"
             "\n",
         " line 2: parameters.\"Sensitivity\": cannot be 1; "},
        {kHeader + "\n" +
             R"({"kind": "settings", "parameters": {"Other": "1"}})"
             "\n",
         " line 2: parameters: \"Other\" is not a parameter"},
        {kHeader + "\n" +
             R"({"kind": "settings", "parameters": {}})"
             "\n",
         " line 2: parameters: \"Detection1Active\" is missing; "},
        {kHeader + "\n" + std::string(kSettings).replace(kSettings.find("\"5\""), 3, "\"-99999999999\""),
         " line 2: parameters: \"MaxDisappeared\" must be a whole number from 0 to 1000"}}) {
    m_tree.write("t.jsonl", text);
    EXPECT_EQ(refusal().rfind(path() + why, 0), 0U) << refusal();
    EXPECT_EQ(refusal().find('\n'), std::string::npos) << refusal();
  }
  m_tree.write("other.json", R"({"a": 1})");
  m_request.source = m_tree / "other.json";
  EXPECT_EQ(refusal(), *m_request.source + ": is no trace and no camera's description");
  m_request.source = m_tree.path().string();
  EXPECT_EQ(refusal(), m_tree.path().string() + ": is a folder; replay one file of it");
}

TEST_F(Retrace, SaysFromWhereOnItKnowsLessThanTheRunDid) {
  const auto cycle = [](int number) {
    return R"({"kind": "cycle", "number": )" + std::to_string(number) + R"(, "ns": 1772366400000000000})" + "\n";
  };
  const auto fall = [](int half, const std::string& event) {
    return R"({"kind": "cycle", "ns": )" + std::to_string(1772366400 + half / 2) + (half % 2 == 0 ? "0" : "5") +
           R"(00000000, "events": [{"name": "Fall", )" + event + "}]}\n";
  };
  const std::string live = std::string(kHeader).replace(1, 0, R"("replay": false, )") + "\n" + kSettings;
  const std::string missing = "{\"kind\": \"missing\", \"lines\": 10}\n";
  const std::string later = ": from there on events may differ from what was told then";
  const auto survey = [this](const std::string& text) {
    m_tree.write("t.jsonl", text);
    return recordedRun(path(), m_tree / "package/manifest.json");
  };
  EXPECT_EQ(survey(live + cycle(1) + cycle(2) + kSettings + cycle(3)).inexact, "");
  EXPECT_EQ(survey(live + cycle(1) + missing + cycle(12) + cycle(14)).inexact,
            path() + ": 10 lines are missing at line 4" + later);
  EXPECT_EQ(survey(live + cycle(1) + cycle(3)).inexact, path() + ": cycle 3 follows cycle 1 at line 4" + later);
  EXPECT_EQ(survey(live + cycle(7201) + cycle(7203)).inexact.rfind(path() + " begins at cycle 7201 of its run: ", 0),
            0U);

  const RecordedRun run = survey(live + cycle(1) + fall(3, R"("active": true, "changed": true)") +
                                 fall(4, R"("active": true)") + fall(5, R"("active": false, "changed": true)"));
  EXPECT_EQ(run.begin_s, 1772366400);
  ASSERT_EQ(run.told.size(), 1U);
  EXPECT_EQ(run.told[0].begin, 1.5);
  EXPECT_EQ(remarksOn({{}, {{"Fall", 1.5}}}, run, Table::kRecording), "");
  EXPECT_NE(remarksOn({{}, {{"Fall", 2.0}}}, run, Table::kRecording).find("1.5 s  Fall, now 2.0 s"), std::string::npos);
  EXPECT_EQ(remarksOn({{}, {{"Fall", 8.0}}}, {0, run.told, "Why."}, Table::kRecording),
            "Why.\ntold then, but not \"as recorded\" here: 1.5 s  Fall\n"
            "\"as recorded\" here, but not told then: 8.0 s  Fall\n");
  EXPECT_THROW(survey(live + cycle(1) + R"({"kind": "settings", "parameters": {}})" + "\n" + cycle(2)),
               std::runtime_error);
}

TEST_F(Launch, ASetCountsOverAVideosSettingsAndALiveTraceIsADirectory) {
  m_request = parseCommandLine(words("replay demo --set Sensitivity=0.7"));
  EXPECT_EQ(loadCameraDescription(prepare().environment.at("VELMOR_CAMERA")).parameters.at("Sensitivity"), "0.7");
  const std::string state = " --state " + (m_tree / "state").string();
  const std::filesystem::path later = m_tree / "not/there/yet";
  m_request = parseCommandLine(words("--threads 3 --precision int8 --eyes sharp --trace " + later.string() + state));
  const auto environment = prepare().environment;
  EXPECT_EQ(environment.at("VELMOR_THREADS") + environment.at("OMP_WAIT_POLICY"), "3passive");
  EXPECT_EQ(environment.at("VELMOR_PRECISION"), "int8");
  EXPECT_EQ(environment.at("VELMOR_EYES"), "sharp");
  EXPECT_EQ(environment.at("VELMOR_TRACE_DIR"), later) << "watching begins, whatever becomes of its trace";
  EXPECT_FALSE(environment.contains("VELMOR_TRACE"));
  m_request = parseCommandLine(words("--trace " + demo() + state));
  EXPECT_NE(refusal().find("is no directory"), std::string::npos) << refusal();
}

TEST(SettingsComparison, TellsAlarmsThatAreGainedLostAndShifted) {
  const std::string recorded = R"({"t": 22.0, "event": "Bed", "active": true}
{"t": 41.5, "event": "Fall", "active": true}
{"t": 62.5, "event": "Fall", "active": false}
{"t": 70.0, "event": "Fall", "active": true}
)";
  const std::vector<SettingsOutcome> outcomes = {
      {{}, alarmsIn(recorded)},
      {{{"A", "1"}, {"B", "2"}}, {{"Bed", 27.0}, {"Fall", 36.0}, {"Fall", 71.0}, {"Fall", 80.0}}},
      {{{"A", "3"}}, {{"Fall", 41.5}, {"Fall", 70.0}}}};
  EXPECT_EQ(comparisonOf(outcomes, Table::kRecording), R"(alarms       Bed  Fall
as recorded    1     2
A=1 B=2        1     3
  shifted  22.0 s  Bed, now 27.0 s
  gained   36.0 s  Fall
  lost     41.5 s  Fall
  shifted  70.0 s  Fall, now 71.0 s
  gained   80.0 s  Fall
A=3            0     2
  lost     22.0 s  Bed
)");
  EXPECT_EQ(comparisonOf({outcomes[0], outcomes[2]}, Table::kJson),
            R"({"set":{},"alarms":{"Bed":1,"Fall":2},"gained":[],"lost":[],"shifted":[]}
{"set":{"A":"3"},"alarms":{"Bed":0,"Fall":2},"gained":[],"lost":[{"t":22.0,"event":"Bed"}],"shifted":[]}
)");
  EXPECT_EQ(comparisonOf({{{}, {}}}, Table::kRecording), "alarms       none\nas recorded\n");
  const std::string live = comparisonOf({{{}, {}}, {{{"A", "1"}}, {{"Fall", 1772366431.5}}}}, Table::kLive);
  EXPECT_NE(live.find("  gained   2026-03-0"), std::string::npos) << live;
}

TEST_F(Launch, AwaitsWhatIsNoFileAndRepeatsFilesOnly) {
  for (const char* source : {"rtsp://127.0.0.1:9/room", "/dev/video-of-ward-3"}) {
    m_request.source = source;
    m_request.loop = false;
    EXPECT_EQ(refusal(), "(none)");
    m_request.loop = true;
    EXPECT_NE(refusal().find("--loop is for a video file"), std::string::npos) << refusal();
  }
  m_request.source = "rtsp://127.0.0.1:9/room";
  m_request.login = (m_tree / "login").string();
  EXPECT_EQ(refusal(), *m_request.login + ": there is no such file");
  m_request.login.reset();
  m_request.source = demo();
  EXPECT_TRUE(requestedCamera(m_request, m_tree.path()).loop);
  m_request.loop = false;
  EXPECT_FALSE(requestedCamera(m_request, m_tree.path()).loop);
  m_request.source = "rstp://ward:secret@host/room";
  EXPECT_EQ(refusal().rfind("rstp://host/room: this kind of address cannot be played", 0), 0U) << refusal();
  m_request.replay = true;
  m_request.source = "rtsp://ward:secret@127.0.0.1:9/room";
  EXPECT_EQ(refusal().rfind("rtsp://127.0.0.1:9/room: ", 0), 0U) << refusal();
}

TEST_F(Launch, RefusesSettingsModelsAndStoresInOneLineEach) {
  m_request.source = demo();
  m_request.settings = (m_tree / "s.json").string();
  for (const auto& [settings, line] :
       {std::pair{"[]", "is not a JSON object"},
        {R"({"source": "x"})", "source: is not a setting"},
        {R"({"rotation": 45})", "rotation: "},
        {R"({"parameters": {"Sensitivty": "1"}})", "parameters: \"Sensitivty\" is not a parameter"},
        {R"({"parameters": {"Sensitivity": ""}})", "parameters: \"Sensitivity\" must be a number"},
        {R"({"parameters": {"Sensitivity": "0.5x"}})", "parameters: \"Sensitivity\" must be a number"},
        {R"({"parameters": {"Sensitivity": "nan"}})", "parameters: \"Sensitivity\" must be a number"},
        {R"({"parameters": {"Detection1Active": "yes"}})", "parameters: \"Detection1Active\" must be"}}) {
    m_tree.write("s.json", settings);
    EXPECT_EQ(refusal().rfind(*m_request.settings + ": " + line, 0), 0U) << refusal();
  }
  m_request.settings.reset();
  m_tree.write("models/p.onnx", "netword");
  EXPECT_EQ(refusal().find((m_tree / "models/p.onnx").string() + ": is damaged, or another network"), 0U) << refusal();
  std::filesystem::remove(m_tree / "models/p.onnx.json");
  EXPECT_EQ(refusal(), (m_tree / "models/p.onnx.json").string() + ": is missing; it describes the model's tensors");
  std::filesystem::remove(m_tree / "models/p.onnx");
  EXPECT_EQ(refusal(), "models/p.onnx: the model that PortraitModelFileName names is missing");
  m_tree.write("state/parameters.conf", "damaged");
  EXPECT_NE(refusal().find("parameters.conf: is damaged"), std::string::npos) << refusal();
}

TEST_F(Launch, ResetsTheFloorAndNothingElse) {
  m_tree.write("package/manifest.json", R"({"parameters": [{"name": "FallCalibration0x", "default": "479"},
      {"name": "FallCalibration3y", "default": "591"}, {"name": "WRectM", "default": "1.5"},
      {"name": "HRectM", "default": "2.0"}, {"name": "Sensitivity", "default": "0.38"}]})");
  m_tree.write("my cam.json", R"({"source": "x.mp4", "parameters": {"FallCalibration0x": "300", "WRectM": "4"}})");
  const std::string camera = (m_tree / "my cam.json").string();
  const std::string state = (m_tree / "state").string();
  m_request = parseCommandLine({"--reset", "floor", "--source", camera, "--state", state});
  const auto reset = [this] { return resetFloor(m_request, m_tree.path()); };
  const auto advice = [this] { return floorAdvice(m_request, m_tree.path(), m_tree / "state"); };
  EXPECT_NE(reset().find("nothing to reset"), std::string::npos);
  StoredParameters file(state, "velmor_care");
  const Parameters kept = {{"HRectM", "2.000000"}, {"Sensitivity", "0.9"}, {"Extra", "x"}};
  StoredState saved{{{"FallCalibration0x", "7"}, {"FallCalibration3y", "7"}, {"WRectM", "0.000000"}},
                    {{"WRectM", "4"}}};
  saved.values.insert(kept.begin(), kept.end());
  file.save(saved);
  EXPECT_THROW((StatePlace(state, false), reset()), std::runtime_error) << "a run is using it";
  EXPECT_EQ(file.load(), saved);
  const std::string outcome = "The program did not start: nobody is being watched.\n";
  EXPECT_EQ(advice(), outcome +
                          "To put the floor calibration back to the original one: ./run --reset floor --source '" +
                          camera + "' --state " + state + "\n");
  EXPECT_EQ(reset(), state + R"(: the floor calibration is the original one again
  FallCalibration0x: 7 -> 300
  FallCalibration3y: 7 -> 591
  WRectM: 0.000000 -> 4
)");
  StoredState expected{{{"FallCalibration0x", "300"}, {"FallCalibration3y", "591"}, {"WRectM", "4"}}, saved.described};
  expected.values.insert(kept.begin(), kept.end());
  EXPECT_EQ(file.load(), expected);
  EXPECT_NE(reset().find("is the original one already"), std::string::npos);
  EXPECT_EQ(advice(), outcome + "The floor calibration comes from " + camera + "; correct it there\n");
}

TEST_F(Launch, SeesOnlyWhatTheLogSaysOfThisStart) {
  const std::string failure = "2026-01-31T08:15:00.250Z velmor_care[1] error: Failed init_3D\n";
  m_tree.write("system.log", failure);
  const StartWatch watch(m_tree.path());
  EXPECT_FALSE(watch.failedOnFloor());
  m_tree.write("system.log", failure + "2026-01-31T08:16:00.250Z velmor_care[2] error: Failed init_ai\n");
  EXPECT_FALSE(watch.failedOnFloor());
  m_tree.write("system.log", failure + failure);
  EXPECT_TRUE(watch.failedOnFloor());
  m_tree.write("system.log", failure.substr(24));
  EXPECT_TRUE(watch.failedOnFloor()) << "a log begun anew";
}

}  // namespace
