// The device record without a database: the kinds and their protocols, the token, its hint and digest,
// the pairing code, the provisioning objects, and the device body with its normalisation, including a
// secret whose seal fails, which must fail the save rather than clear the stored secret.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <set>
#include <string>

#include "core/http/json_decode.hpp"
#include "core/sha256.hpp"
#include "support/scoped_env.hpp"
#include "ta_devices/device_input.hpp"
#include "ta_devices/device_record.hpp"

namespace tessaro::ta_devices {
namespace {

// Calls the record functions directly and compares their results, so no server takes part. Where a
// result depends on randomness, a test passes its own RandomBytes: one that reports failure, or
// one that hands out a chosen number. Bodies go through two stages: read_input decodes JSON into a
// DeviceInput, where missing or mistyped fields are refused, and normalise_device_input then
// trims, clamps and seals what was decoded. The create or update mode given to the second stage
// changes which rules apply. Each test builds its own input.
bool is_lower_hex(std::string_view s) {
    // An empty string passes too, so a caller has to check the length separately.
    return s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

TEST(DeviceKinds, AreReadTrimmedAndExactly) {
    EXPECT_EQ(parse_device_type(" k230_edge\t"), "k230_edge");
    // The ideographic space is three bytes in UTF-8, so trimming single ASCII blanks would leave
    // it in front of the word and the kind would not be recognised.
    EXPECT_EQ(parse_device_type("\u3000hikvision"), "hikvision");  // an ideographic space is white space too
    // Case, a shortened name and a hyphen in place of the underscore each make a different word;
    // nothing is guessed from a near match.
    for (const char* refused : {"K230_EDGE", "k230", "", "  ", "visual-terminal"})
        EXPECT_FALSE(parse_device_type(refused).has_value()) << refused;

    EXPECT_EQ(default_protocol_for_device_type("camera_rtsp"), "rtsp_onvif");
    EXPECT_EQ(default_protocol_for_device_type("hikvision"), "hik_isapi");
    EXPECT_EQ(default_protocol_for_device_type("k230_edge"), "k230_http");
    EXPECT_EQ(default_protocol_for_device_type("visual_terminal"), "http_push");
    // The size is in bytes: 6 for "{name}", 3 for the full-width comma and 4 times 3 for the
    // Chinese characters make 21.
    EXPECT_EQ(default_signback_voice_template().size(), 21u);
}

TEST(DeviceToken, HasItsKindsPrefixRandomDigitsAHintAndTheDigest) {
    std::set<std::string> prefixes;
    for (std::string_view kind : {kVisualTerminal, kHikvision, kCameraRtsp, kK230Edge}) {
        auto t = generate_device_token(kind);
        ASSERT_TRUE(t.has_value());
        // Three prefix characters and 44 hexadecimal digits: the 32 of a UUID and 12 more. The
        // fixed positions read below depend on this length.
        ASSERT_EQ(t->token.size(), 47u);
        std::string prefix = t->token.substr(0, 3);
        EXPECT_EQ(prefix[2], '_');
        EXPECT_TRUE(is_lower_hex(std::string_view(t->token).substr(3))) << t->token;
        // The version is the 13th digit of a UUID, index 12, and the prefix shifts it by 3 to 15.
        // The variant digit, index 16, moves to 19 in the same way.
        EXPECT_EQ(t->token[15], '4');  // the version digit of the first UUID
        EXPECT_NE(std::string("89ab").find(t->token[19]), std::string::npos);
        // The hint shows only the prefix and the last four digits, since 47 - 43 = 4.
        EXPECT_EQ(t->hint, prefix + "..." + t->token.substr(43));
        // The digest covers the whole token, prefix included. Hashing only the digits would give a
        // value that no presented token matches.
        EXPECT_EQ(t->hash, sha256_hex(t->token));
        prefixes.insert(prefix);

        auto again = generate_device_token(kind);
        EXPECT_EQ(again->token.substr(0, 3), prefix);
        EXPECT_NE(again->token, t->token);
    }
    // A set drops duplicates, so four entries mean that no two kinds share a prefix.
    EXPECT_EQ(prefixes.size(), 4u);
    // An unknown kind is not an error here: it gets the prefix of a visual terminal.
    EXPECT_EQ(generate_device_token("anything else")->token.substr(0, 3),
              generate_device_token(kVisualTerminal)->token.substr(0, 3));
}

TEST(DeviceToken, AFailedRandomSourceMakesNoCredentials) {
    // Returning false means the buffer was not filled. Both generators must then give an empty
    // optional, not a credential made from whatever the buffer held.
    RandomBytes broken = [](unsigned char*, std::size_t) { return false; };
    EXPECT_FALSE(generate_device_token(kK230Edge, broken).has_value());
    EXPECT_FALSE(generate_pairing_code(broken).has_value());
}

TEST(PairingCode, HasSixDigitsFrom100000To999999) {
    // The edges of the modulo: 0 gives 100000, 899999 gives 999999, 900000 wraps back to 100000,
    // and 4294967295 leaves 167295 and so gives 267295.
    for (std::uint32_t r : {0u, 899999u, 900000u, 4294967295u}) {
        RandomBytes fixed = [r](unsigned char* out, std::size_t n) {
            // Copies from a four-byte number, so the generator may ask for at most four bytes per
            // call.
            std::memcpy(out, &r, n);
            return true;
        };
        auto code = generate_pairing_code(fixed);
        ASSERT_TRUE(code.has_value());
        EXPECT_EQ(*code, std::to_string(100000u + r % 900000u));
    }
    for (int i = 0; i < 50; ++i) {
        std::string code = *generate_pairing_code();
        ASSERT_EQ(code.size(), 6u);
        EXPECT_GE(std::stoi(code), 100000);
        EXPECT_LE(std::stoi(code), 999999);
    }
}

TEST(Provisioning, EachKindHasItsForm) {
    Json k230 = device_integration_endpoints("k230_edge", "EDGE1", "tok", "123456", 0.78f);
    EXPECT_EQ(k230["kind"], "k230_edge_config");
    EXPECT_EQ(k230["liveness"], true);
    EXPECT_EQ(k230["heartbeat_sec"], 30);
    // The float is widened to a double without rounding, so the text shows the nearest float to
    // 0.78. Rounding it to 0.78 would change the answer's bytes.
    EXPECT_EQ(dump_json(k230["npu_threshold"]), "0.7799999713897705");
    // The braces are literal text: the terminal puts the user's id there itself.
    EXPECT_EQ(k230["endpoints"]["face_photo"], "/api/ta/device-gateway/face-photo/{user_id}");
    EXPECT_EQ(k230["endpoints"]["ack"], "/api/ta/device-gateway/ack");
    // The pairing code is passed for each kind, but this form must leave it out.
    EXPECT_FALSE(k230.contains("pairing_code"));

    Json hik = device_integration_endpoints("hikvision", "GATE01", "tok", "123456", 0.78f);
    EXPECT_EQ(hik["kind"], "hikvision_isapi_webhook");
    EXPECT_EQ(hik["webhook_path"], "/api/ta/device-gateway/hikvision/GATE01");
    EXPECT_EQ(hik["header"], "X-Device-Token");
    EXPECT_EQ(hik["isapi_pull_endpoint"], "/ISAPI/AccessControl/AcsEvent?format=json");

    // 1.5 has an exact binary form, so it can be compared directly. It also shows that the
    // threshold is passed on unclamped here; the limits belong to normalise_device_input.
    Json rtsp = device_integration_endpoints("camera_rtsp", "CAM", "tok", "123456", 1.5f);
    EXPECT_EQ(rtsp["kind"], "rtsp_edge_worker");
    EXPECT_EQ(rtsp["punch_webhook"], "/api/ta/device-gateway/punch");
    EXPECT_EQ(rtsp["npu_threshold"], 1.5);
    // JSON has no infinity, so the value itself must be null, not merely print as null.
    EXPECT_TRUE(device_integration_endpoints("camera_rtsp", "C", "t", "1", std::numeric_limits<float>::infinity())
                    ["npu_threshold"]
                        .is_null());

    for (const char* kind : {"visual_terminal", "unknown"}) {
        Json vt = device_integration_endpoints(kind, "VT", "tok", "654321", 0.78f);
        // Comparing the whole object also catches an extra key, such as a threshold this form does
        // not carry.
        EXPECT_EQ(vt, (Json{{"kind", "visual_terminal_pair"},
                            {"device_code", "VT"},
                            {"pairing_code", "654321"},
                            {"device_token", "tok"},
                            {"punch_url", "/api/ta/device-gateway/punch"},
                            {"face_sync_url", "/api/ta/device-gateway/face-sync"}}));
    }
}

// Reduces a decoding error to one fixed refusal, because the tests here ask only whether a body is
// accepted.
Result<DeviceInput> read_input(const Json& body) {
    DeviceInput in;
    json_decode::DecodeError err;
    if (!json_decode::decode(body, in, err)) return std::unexpected(ApiError{422, "refused"});
    return in;
}

TEST(DeviceBody, TakesItsDefaultsAndRefusesNullsAndWrongTypes) {
    auto in = read_input(Json{{"device_code", "a"}, {"name", "b"}, {"device_type", "k230_edge"}});
    ASSERT_TRUE(in.has_value());
    EXPECT_EQ(in->direction, "both");
    EXPECT_EQ(in->port, 80);
    EXPECT_FLOAT_EQ(in->npu_threshold, 0.78f);
    EXPECT_TRUE(in->liveness_enabled);
    EXPECT_FALSE(in->open_door_on_pass);
    EXPECT_TRUE(in->signback_enabled);
    EXPECT_EQ(in->signback_voice_template, "{name}，签到成功");
    EXPECT_TRUE(in->config_json.is_null());
    EXPECT_TRUE(in->enabled);

    const Json base{{"device_code", "a"}, {"name", "b"}, {"device_type", "k230_edge"}};
    // Works on a copy of the base, so that each case differs from a valid body in exactly one key.
    auto with = [&](const char* key, Json value) {
        Json b = base;
        b[key] = std::move(value);
        return b;
    };
    EXPECT_FALSE(read_input(Json{{"device_code", "a"}, {"name", "b"}}).has_value());
    EXPECT_FALSE(read_input(with("port", nullptr)).has_value());
    // 3000000000 is beyond a signed 32-bit integer and is refused while decoding. A number that
    // fits but is no port, such as 70000, gets through and is clamped later.
    EXPECT_FALSE(read_input(with("port", 3000000000LL)).has_value());
    EXPECT_FALSE(read_input(with("enabled", "yes")).has_value());
    EXPECT_FALSE(read_input(with("host", nullptr)).has_value());
    // Unlike port or host, the configuration may be null, and an array is accepted as well;
    // normalisation later turns the array into an empty object.
    EXPECT_TRUE(read_input(with("config_json", nullptr)).has_value());
    EXPECT_TRUE(read_input(with("config_json", Json::array({1}))).has_value());
    EXPECT_TRUE(read_input(with("unknown", nullptr)).has_value());

    // The values in the fields' order, as every record may be given.
    auto positional = read_input(Json::array({"p", "门", "hikvision", "", "", "in", "h", 8080}));
    // Eight values are enough: the fields after the port keep their defaults. Two are too few, as
    // the device type has none, and a null is refused by position just as it is by name.
    ASSERT_TRUE(positional.has_value());
    EXPECT_EQ(positional->direction, "in");
    EXPECT_EQ(positional->port, 8080);
    EXPECT_TRUE(positional->enabled);
    EXPECT_FALSE(read_input(Json::array({"p", "门"})).has_value());
    EXPECT_FALSE(read_input(Json::array({"p", "门", "hikvision", nullptr})).has_value());
}

TEST(DeviceBody, IsNormalisedForCreateAndUpdate) {
    DeviceInput in;
    in.device_code = "  ab-01 ";
    in.name = " 门禁 ";
    in.device_type = " hikvision ";
    in.protocol = "  ";
    in.direction = "IN";
    in.port = -5;
    in.npu_threshold = 0.1f;
    in.config_json = Json{{"a", 1}};
    auto created = normalise_device_input(in, DeviceSave::create);
    ASSERT_TRUE(created.has_value());
    EXPECT_EQ(created->device_code, "AB-01");
    EXPECT_EQ(created->name, "门禁");
    EXPECT_EQ(created->device_type, "hikvision");
    // A protocol of blanks counts as not given, so the default of the trimmed device type is used.
    EXPECT_EQ(created->protocol, "hik_isapi");
    EXPECT_EQ(created->direction, "both");
    EXPECT_EQ(created->port, 1);
    EXPECT_FLOAT_EQ(created->npu_threshold, 0.4f);
    EXPECT_EQ(created->config_text, R"({"a":1})");
    EXPECT_FALSE(created->sealed_secret.has_value());

    auto updated = normalise_device_input(in, DeviceSave::update);
    // The lower limit of 0.4 applies on create only; an update keeps the 0.1 it was given.
    EXPECT_FLOAT_EQ(updated->npu_threshold, 0.1f);

    struct Case {
        const char* direction;
        const char* stored;
    };
    // Directions are matched exactly, without trimming or folding case, and anything else becomes
    // "both" instead of an error.
    for (Case c : {Case{"in", "in"}, Case{"out", "out"}, Case{" in", "both"}, Case{"left", "both"}})
        EXPECT_EQ(normalise_direction(c.direction), c.stored) << c.direction;

    in.port = 70000;
    in.npu_threshold = 1.5f;
    in.config_json = Json::array({1});
    auto high = normalise_device_input(in, DeviceSave::create);
    EXPECT_EQ(high->port, 65535);
    EXPECT_FLOAT_EQ(high->npu_threshold, 0.99f);
    EXPECT_EQ(high->config_text, "{}");

    in.device_type = "camera";
    // std::get throws if the error holds another alternative, so this checks the kind of error
    // along with its text.
    EXPECT_EQ(std::get<ApiError>(normalise_device_input(in, DeviceSave::create).error().value).message,
              "不支持的考勤设备类型");
}

TEST(DeviceBody, CodesAndNamesAreMeasuredInBytes) {
    DeviceInput in;
    in.device_type = "visual_terminal";
    in.name = "n";
    struct Case {
        std::string code;
        std::string name;
        bool accepted;
    };
    std::string sixteen_chinese, seventeen_chinese;
    for (int i = 0; i < 16; ++i) sixteen_chinese += "门";
    seventeen_chinese = sixteen_chinese + "门";
    // Cases in pairs around the limits of 48 bytes for a code and 80 for a name. The Chinese
    // character takes three bytes, so 16 of them make exactly 48 and 17 make 51.
    const Case cases[] = {
        {std::string(48, 'a'), "n", true},          {std::string(49, 'a'), "n", false},
        {sixteen_chinese, "n", true},               {seventeen_chinese, "n", false},
        {"c", std::string(80, 'x'), true},          {"c", std::string(81, 'x'), false},
        {"   ", "n", false},                        {"c", " \t", false},
    };
    for (const Case& c : cases) {
        in.device_code = c.code;
        in.name = c.name;
        auto r = normalise_device_input(in, DeviceSave::create);
        EXPECT_EQ(r.has_value(), c.accepted) << c.code << " / " << c.name;
        if (!r) {
            // Too long and blank share this one message.
            EXPECT_EQ(std::get<ApiError>(r.error().value).message, "设备编号与名称不能为空");
        }
    }
    // An update never looks at the code, and stores a blank name as empty.
    in.device_code = "";
    in.name = "  ";
    auto updated = normalise_device_input(in, DeviceSave::update);
    ASSERT_TRUE(updated.has_value());
    EXPECT_EQ(updated->name, "");
}

TEST(DeviceBody, ASecretWhoseSealFailsFailsTheSave) {
    testing::ScopedEnv env;
    env.set("RUVODEV_LLM_SECRET", nullptr)
        .set("RUVODEV_LLM_SECRET_PREVIOUS", nullptr)
        .set("RUVODEV_SECRET_FALLBACK_PHRASE", nullptr)
        .set("DATABASE_URL", "postgres://tessaro@127.0.0.1:1/x");
    DeviceInput in;
    in.device_code = "C1";
    in.name = "n";
    in.device_type = "hikvision";
    in.auth_secret = "  admin12345 ";

    auto sealed = normalise_device_input(in, DeviceSave::create);
    ASSERT_TRUE(sealed.has_value());
    ASSERT_TRUE(sealed->sealed_secret.has_value());
    EXPECT_TRUE(sealed->sealed_secret->starts_with("enc:v2:"));
    // Sealing draws random bytes, so the stored text cannot be compared with a fixed one. Opening
    // it shows that the blanks were trimmed before sealing.
    EXPECT_EQ(open_stored_secret(*sealed->sealed_secret).text, "admin12345");

    RandomBytes broken = [](unsigned char*, std::size_t) { return false; };
    // Both modes must refuse: a save that went on without the seal would lose the new secret
    // unnoticed.
    for (DeviceSave use : {DeviceSave::create, DeviceSave::update}) {
        auto refused = normalise_device_input(in, use, broken);
        ASSERT_FALSE(refused.has_value());
        ApiError e = std::get<ApiError>(refused.error().value);
        EXPECT_EQ(e.status, 500);
        EXPECT_EQ(e.message, kSecretSealFailed.message);
    }
    // A blank secret needs no seal: nothing to store on create, the stored one kept on update.
    in.auth_secret = "   ";
    // The broken source makes this a proof that no seal was attempted. An empty optional is how an
    // update learns to leave the stored secret alone.
    auto blank = normalise_device_input(in, DeviceSave::update, broken);
    ASSERT_TRUE(blank.has_value());
    EXPECT_FALSE(blank->sealed_secret.has_value());
}

}  // namespace
}  // namespace tessaro::ta_devices
