// Replies too large for one message, through the real host: where the threshold lies, how
// the text is cut, how "get-chunk" serves the chunks and ends the session, and that every
// frame stays within the limit whatever the text holds.
#include <gtest/gtest.h>

#include <unistd.h>
#include <utf8.h>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/host_process.h"
#include "support/temp_dir.h"

namespace zolvane::test {
namespace {

using nlohmann::json;

// Largest reply that is sent whole: 819200 bytes go out in one message, 819201 are cut into
// chunks.
constexpr std::size_t THRESHOLD = 819200;

// The host's compact form of a reply.
std::string compact(const json& reply) {
    // No spaces, and keys in the sorted order that nlohmann::json keeps, so texts can be compared
    // byte for byte. The strict handler throws on invalid UTF-8.
    return reply.dump(-1, ' ', false, json::error_handler_t::strict);
}

// A "ping" whose reply serialises to exactly `size` bytes.
json pingOfReplySize(std::size_t size) {
    // The envelope {"data":"","success":true} takes 26 bytes, so 819200 needs 819174 times 'x',
    // which JSON does not escape. A size below 26 would wrap around and must not be asked for.
    return {{"type", "ping"},
            {"data", std::string(size - compact({{"data", ""}, {"success", true}}).size(), 'x')}};
}

// The index is json and not an integer, so that tests can send fractions and negative numbers.
json getChunk(const json& id, json index) {
    return {{"type", "get-chunk"}, {"response_session_id", id}, {"chunk_index", std::move(index)}};
}

std::string error(const std::string& code) {
    // The keys stand in sorted order, because this text is also compared with the raw frame.
    return R"({"error":")" + code + R"(","success":false})";
}

class GetChunk : public ::testing::Test {
protected:
    TempDir dir;
    // Declared after dir because it starts with dir's path; members are destroyed in reverse, so
    // the host goes before its directory.
    HostProcess host{ZOLVANE_HOST_PATH, dir.path()};
};

TEST_F(GetChunk, ReplyOfExactlyTheThresholdIsSentWhole) {
    host.send(pingOfReplySize(THRESHOLD));
    const std::string text = host.readFrame().value_or("");
    EXPECT_EQ(text.size(), THRESHOLD);
    EXPECT_EQ(text, compact({{"data", pingOfReplySize(THRESHOLD)["data"]}, {"success", true}}));
}

struct SizeCase {
    std::size_t replySize;
    // The length doubles as the expected total_chunks, and the first entry is the chunk that comes
    // with the reply itself.
    std::vector<std::size_t> chunkSizes;
};

class ChunkSizes : public ::testing::TestWithParam<SizeCase> {
protected:
    TempDir dir;
};

TEST_P(ChunkSizes, AsciiRepliesAreCutAtMultiplesOf716800) {
    HostProcess host(ZOLVANE_HOST_PATH, dir.path());
    const json request = pingOfReplySize(GetParam().replySize);
    host.send(request);
    json reply = json::parse(host.readFrame().value_or("{}"));
    std::vector<std::size_t> sizes{reply["data"].get_ref<const std::string&>().size()};
    std::string joined = reply["data"];
    EXPECT_EQ(reply["total_size"], GetParam().replySize);
    EXPECT_EQ(reply["total_chunks"], GetParam().chunkSizes.size());
    for (std::size_t i = 1; i < GetParam().chunkSizes.size(); ++i) {
        // The id is taken from the reply before this one, so each chunk that is followed by
        // another has to repeat it. Chunk 0 came with the first reply, hence the start at 1.
        reply = host.call(getChunk(reply["response_session_id"], i));
        sizes.push_back(reply["data"].get_ref<const std::string&>().size());
        joined += reply["data"].get_ref<const std::string&>();
    }
    EXPECT_EQ(sizes, GetParam().chunkSizes);
    // The chunks join to the serialised reply and not to its "data" alone, which is why their
    // sizes add up to replySize.
    EXPECT_EQ(joined, compact({{"data", request["data"]}, {"success", true}}));
}

// 819201 - 716800 leaves 102401. 1433600 is exactly twice 716800 and gives no empty third chunk,
// while one byte more makes a third of size 1.
INSTANTIATE_TEST_SUITE_P(Sizes, ChunkSizes,
                         ::testing::Values(SizeCase{819201, {716800, 102401}},
                                           SizeCase{1433600, {716800, 716800}},
                                           SizeCase{1433601, {716800, 716800, 1}}),
                         [](const auto& info) {
                             return "Bytes" + std::to_string(info.param.replySize);
                         });

TEST_F(GetChunk, SessionIdsAreRespAnd32HexDigits) {
    std::vector<std::string> ids;
    for (int i = 0; i < 2; ++i) {
        ids.push_back(host.call(pingOfReplySize(THRESHOLD + 1))["response_session_id"]);
        EXPECT_TRUE(std::regex_match(ids.back(), std::regex("resp_[0-9a-f]{32}"))) << ids.back();
    }
    EXPECT_NE(ids[0], ids[1]);
}

TEST_F(GetChunk, ChunksAreServedInAnyOrderUntilTheLastEndsTheSession) {
    // Makes chunks 0, 1 and 2, the last holding a single byte, the closing brace of the reply.
    const json first = host.call(pingOfReplySize(1433601));
    const json id = first["response_session_id"];
    // The open session is kept in a file under the host's temporary directory, with the user id in
    // the directory name and the session id in the file name.
    const std::string file =
        (dir.path() / "tmp" / ("zolvane-sessions-" + std::to_string(::getuid())) /
         ("chunked_session_" + id.get<std::string>() + ".json"))
            .string();
    EXPECT_TRUE(std::filesystem::exists(file));

    // Chunk 0 came with the first reply but can be fetched again; the exact comparison also shows
    // that it carries no last_chunk member.
    json again = host.call(getChunk(id, 0));
    EXPECT_EQ(again, json({{"chunk_index", 0},
                           {"chunk_size", 716800},
                           {"data", first["data"]},
                           {"response_session_id", id},
                           {"success", true},
                           {"total_chunks", 3}}));
    // The fraction is dropped, so 1.9 serves chunk 1.
    EXPECT_EQ(host.call(getChunk(id, 1.9))["chunk_index"], 1);
    // Valid indices are 0 to 2, so 3 is the first one too large. None of these refusals ends the
    // session, as chunk 2 is still served afterwards.
    EXPECT_EQ(host.call(getChunk(id, 3)), json::parse(error("ERR_INVALID_RESPONSE_CHUNK_INDEX")));
    EXPECT_EQ(host.call(getChunk(id, -1)), json::parse(error("ERR_INVALID_RESPONSE_CHUNK_INDEX")));
    // Dropping the fraction would turn -0.5 into 0, a valid index, so the sign has to be judged
    // before that.
    EXPECT_EQ(host.call(getChunk(id, -0.5)),
              json::parse(error("ERR_INVALID_RESPONSE_CHUNK_INDEX")));
    const json last = host.call(getChunk(id, 2));
    EXPECT_EQ(last["last_chunk"], true);
    EXPECT_EQ(last["data"], "}");
    EXPECT_FALSE(std::filesystem::exists(file));
    // Serving the last chunk removed the session, so even the same request sent again finds
    // nothing.
    EXPECT_EQ(host.call(getChunk(id, 2)), json::parse(error("ERR_RESPONSE_SESSION_NOT_FOUND")));
    EXPECT_EQ(host.call(getChunk(id, 0)), json::parse(error("ERR_RESPONSE_SESSION_NOT_FOUND")));
}

struct GetChunkRefusal {
    const char* name;
    json request;
    // Raw text of the frame, so member order and spacing count as well.
    std::string reply;
};

class GetChunkRefusals : public ::testing::TestWithParam<GetChunkRefusal> {
protected:
    TempDir dir;
};

TEST_P(GetChunkRefusals, AreExact) {
    HostProcess host(ZOLVANE_HOST_PATH, dir.path());
    host.send(GetParam().request);
    EXPECT_EQ(host.readFrame().value_or("<none>"), GetParam().reply);
}

// The codes show the order of the checks: with both members missing the id is reported, and a
// missing index is reported before the unknown id is looked up. "resp_1_1" passes the format check
// and is merely not found.
INSTANTIATE_TEST_SUITE_P(
    Requests, GetChunkRefusals,
    ::testing::Values(
        GetChunkRefusal{"Neither", json({{"type", "get-chunk"}}),
                        error("ERR_MISSING_RESPONSE_SESSION_ID")},
        GetChunkRefusal{"NoId", json({{"type", "get-chunk"}, {"chunk_index", 0}}),
                        error("ERR_MISSING_RESPONSE_SESSION_ID")},
        GetChunkRefusal{"NoIndex",
                        json({{"type", "get-chunk"}, {"response_session_id", "resp_1_1"}}),
                        error("ERR_MISSING_RESPONSE_CHUNK_INDEX")},
        GetChunkRefusal{
            "IdNotAString",
            json({{"type", "get-chunk"}, {"response_session_id", 1}, {"chunk_index", 0}}),
            error("ERR_INVALID_RESPONSE_SESSION_ID_FORMAT")},
        GetChunkRefusal{"UnknownId", getChunk("resp_1_1", 0),
                        error("ERR_RESPONSE_SESSION_NOT_FOUND")}),
    [](const auto& info) { return std::string(info.param.name); });

struct HeavyText {
    const char* name;
    std::string unit;
};

class HeavyReplies : public ::testing::TestWithParam<HeavyText> {
protected:
    TempDir dir;
};

TEST_P(HeavyReplies, KeepEveryFrameWithinTheThresholdAndJoinToTheReply) {
    HostProcess host(ZOLVANE_HOST_PATH, dir.path());
    std::string data;
    // Whole units are added until the data has at least 1500000 bytes, so the input does not end
    // inside a character and the reply is sure to need chunks.
    while (data.size() < 1500000) {
        data += GetParam().unit;
    }
    host.send({{"type", "ping"}, {"data", data}});
    const std::string firstText = host.readFrame().value_or("");
    // A chunk is JSON text carried inside a JSON string, so its quotes and backslashes are escaped
    // once more. Where the text consists of nothing else, 716800 bytes would grow to 1433600 in
    // the frame, so it has to be cut earlier than plain text.
    ASSERT_LE(firstText.size(), THRESHOLD);
    json reply = json::parse(firstText);
    std::string joined = reply["data"];
    const json id = reply["response_session_id"];
    for (std::uint64_t i = 1; i < reply["total_chunks"].get<std::uint64_t>(); ++i) {
        host.send(getChunk(id, i));
        const std::string text = host.readFrame().value_or("");
        ASSERT_LE(text.size(), THRESHOLD) << i;
        const std::string chunk = json::parse(text)["data"];
        // A cut between the bytes of one character would leave invalid UTF-8 on both sides, which
        // joining the chunks would hide.
        ASSERT_TRUE(utf8::is_valid(chunk.begin(), chunk.end())) << i;
        joined += chunk;
    }
    EXPECT_EQ(joined, compact({{"data", data}, {"success", true}}));
    // total_size counts the bytes of the serialised reply, before the second escaping in the
    // frames.
    EXPECT_EQ(reply["total_size"], joined.size());
}

INSTANTIATE_TEST_SUITE_P(
    Texts, HeavyReplies,
    ::testing::Values(HeavyText{"Cyrillic", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 "},
                      HeavyText{"QuotesAndBackslashes", "\"\\"},
                      HeavyText{"ControlCharacters", "\x01\x1f"},
                      HeavyText{"Mixed", "\xf0\x9f\x98\x80\"\xd0\x96\n\\x"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zolvane::test
