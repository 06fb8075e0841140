#include "platform/workstation/camera/camera_description.h"

#include <gtest/gtest.h>

#include "tests/platform/state_folder.h"

namespace {

template <typename Function>
std::string refusalOf(Function read) {
  try {
    read();
    return "";
  } catch (const workstation::DescriptionError& error) {
    return error.what();
  }
}

std::string mistakesIn(const std::string& text) {
  return refusalOf([&] { workstation::parseCameraDescription(text, "room.json"); });
}

TEST(CameraDescription, EveryKeyIsReadAndRelativePathsBeginAtTheFile) {
  const auto full = workstation::parseCameraDescription(
      R"({"source": "../films/a.mp4", "loop": true, "rotation": 270, "mirrored": true,
          "product_name": "AXIS P3265-LV", "focal_length_um": 1000000, "stream_sizes": ["1280x720", "2x4096"],
          "parameters": {"Sensitivity": "0.4"}})",
      "/data/rooms/room.json");
  EXPECT_EQ(full.source, "/data/films/a.mp4");
  EXPECT_TRUE(full.loop && full.mirrored);
  EXPECT_EQ(full.rotation, 270u);
  EXPECT_EQ(full.product_name, "AXIS P3265-LV");
  EXPECT_EQ(full.focal_length_um, 1'000'000u);
  EXPECT_EQ(full.stream_sizes, (std::vector<StreamSize>{{1280, 720}, {2, 4096}}));
  EXPECT_EQ(full.parameters, (std::map<std::string, std::string>{{"Sensitivity", "0.4"}}));
  EXPECT_EQ(workstation::parseCameraDescription(R"({"source": "rtsp://camera/1"})", "a/b").source, "rtsp://camera/1");
}

TEST(CameraDescription, MistakesNameFileKeyAndWhatIsAllowed) {
  const std::string sizes =
      "; allowed is a list of 1 to 32 different texts \"WIDTHxHEIGHT\" of even numbers from 2 to 4096";
  const std::string focal = "; allowed is a whole number from 1 to 1000000";
  const std::string rotation = "; allowed are 0, 90, 180 and 270";
  const std::pair<const char*, std::string> cases[] = {
      {R"("rotation": 45)", "rotation: cannot be 45" + rotation},
      {R"("rotation": 90.0)", "rotation: cannot be 90.0" + rotation},
      {R"("product_name": "")", "product_name: cannot be \"\"; allowed is a text that is not empty"},
      {R"("focal_length_um": 0)", "focal_length_um: cannot be 0" + focal},
      {R"("focal_length_um": 1000001)", "focal_length_um: cannot be 1000001" + focal},
      {R"("focal_length_um": -3700)", "focal_length_um: cannot be -3700" + focal},
      {R"("stream_sizes": [])", "stream_sizes: cannot be []" + sizes},
      {R"("stream_sizes": ["640x360", "640x360"])", "stream_sizes: cannot be \"640x360\"" + sizes},
      {R"("stream_sizes": ["641x360"])", "stream_sizes: cannot be \"641x360\"" + sizes},
      {R"("stream_sizes": ["640x360x"])", "stream_sizes: cannot be \"640x360x\"" + sizes},
      {R"("stream_sizes": ["0x360"])", "stream_sizes: cannot be \"0x360\"" + sizes},
      {R"("stream_sizes": ["4098x360"])", "stream_sizes: cannot be \"4098x360\"" + sizes},
      {R"("stream_sizes": [640])", "stream_sizes: cannot be 640" + sizes},
      {R"("parameters": {"a\nb": 0.4})",
       R"(parameters."a\nb": cannot be 0.4; allowed is an object of parameter names with texts as values)"},
  };
  for (const auto& [entry, mistake] : cases) {
    EXPECT_EQ(mistakesIn(R"({"source": "a.mp4", )" + std::string(entry) + "}"), "room.json: " + mistake);
  }
  for (const char* text : {"", "{", R"({"source": "a.mp4"} x)"}) {
    EXPECT_EQ(mistakesIn(text), "room.json: the file: is not valid JSON; allowed is one JSON object");
  }
}

TEST(CameraDescription, ALoginIsAPrivateFileAndACertificateAFingerprint) {
  const StateFolder folder;
  const std::string digits = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
  const auto load = [&folder](const std::string& source, const std::string& more) {
    folder.write("room.json", R"({"source": ")" + source + "\", " + more + "}");
    return workstation::loadCameraDescription(folder / "room.json");
  };
  const auto problem = [&](const std::string& source, const std::string& more) {
    return refusalOf([&] { load(source, more); });
  };
  const std::string login = R"("login": "keys")";
  const auto keep = [&folder](const std::string& content, std::filesystem::perms who) {
    folder.write("keys", content);
    std::filesystem::permissions(folder / "keys", who);
  };
  using std::filesystem::perms;
  EXPECT_NE(problem("rtsp://cam", login).find("keys: there is no such file"), std::string::npos);
  keep("ward\r\nsecret: 7\n", perms::owner_read);
  const auto camera = load("rtsps://cam", login + R"(, "certificate": "00:11)" + digits.substr(4) + "\"");
  EXPECT_EQ(sourceOf(camera).certificate, "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
  EXPECT_EQ(loginOf(sourceOf(camera)).user, "ward");
  EXPECT_EQ(loginOf(sourceOf(camera)).password, "secret: 7");
  EXPECT_EQ(loginOf(sourceOf(load("HTTP://wa%72d:s%2F/e:t@cam", R"("loop": true)"))).password, "s//e:t");
  EXPECT_NE(problem("film.mp4", login).find("login: cannot be"), std::string::npos);
  EXPECT_NE(problem("rtsp://a:secret@cam", login).find("login: is told by source as well"), std::string::npos);
  for (const char* value : {"\"00:11\"", "7", R"("zz")"}) {
    EXPECT_NE(problem("rtsps://cam", R"("certificate": )" + std::string(value)).find("fingerprint"), std::string::npos);
  }
  EXPECT_NE(problem("rtsp://cam", R"("certificate": ")" + digits + "\"").find("rtsps or https"), std::string::npos);
  for (const char* content : {"secret", "\nsecret", "ward\nsecret\nmore", "wa\xff\nsecret"}) {
    keep(content, perms::owner_read | perms::owner_write);
    EXPECT_NE(problem("rtsp://cam", login).find("keys: is no login; it has two lines"), std::string::npos) << content;
    EXPECT_EQ(problem("rtsp://cam", login).find("secret"), std::string::npos);
  }
  keep("ward\n" + std::string(workstation::kLoginLimitBytes, 'x'), perms::owner_all);
  EXPECT_NE(problem("rtsp://cam", login).find("keys: is larger than"), std::string::npos);
  keep("ward\nsecret", perms::owner_all | perms::group_read);
  EXPECT_NE(problem("rtsp://cam", login).find("chmod 600"), std::string::npos);
}

TEST(CameraDescription, AllMistakesAreFoundInOnePass) {
  EXPECT_EQ(mistakesIn(R"({"loop": "no", "lens": 1})"),
            "room.json: source: is missing; allowed is a text: the path of a video file or a URI\n"
            "room.json: \"lens\": is not a key of a camera; allowed are source, login, certificate, loop, rotation, "
            "mirrored, product_name, focal_length_um, stream_sizes and parameters\n"
            "room.json: loop: cannot be \"no\"; allowed are true and false");
}

TEST(CameraDescription, UnreadableAndHugeFilesAreRefused) {
  const StateFolder folder;
  folder.write("huge.json", std::string(workstation::kDescriptionLimitBytes + 1, ' '));
  for (const auto& [name, mistake] : {std::pair{"absent.json", "there is no such file"}, std::pair{"", "is not a file"},
                                      std::pair{"huge.json", "is larger than"}}) {
    const std::string file = folder / name;
    const std::string refusal = refusalOf([&file] { workstation::loadCameraDescription(file); });
    EXPECT_TRUE(refusal.starts_with(file + ": " + mistake)) << refusal;
  }
}

}  // namespace
