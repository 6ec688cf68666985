/*
 * Tests the Noise handshake and transport against published test vectors and against hand-made
 * failures. our_vectors loads a JSON vector file from the test data directory and keeps only
 * entries for this protocol; the first test plays each through both roles with pinned ephemeral
 * keys, comparing every wire message, every payload and the final handshake hash. The other tests
 * check that the responder refuses a first message whose prologue or psk differs, and that
 * out-of-turn, short and tampered messages fail.
 */
#include "relay/noise.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <vector>

namespace wendlow::relay::noise {
namespace {

std::vector<std::uint8_t> from_hex(const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    // Reads two hex digits at a time; a trailing odd digit is dropped, and a non-hex pair makes
    // std::stoul throw.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

Key key_from_hex(const std::string& hex) {
    const auto bytes = from_hex(hex);
    Key key{};
    // Copies as many bytes as were decoded; shorter input leaves the remaining key bytes zero.
    std::copy(bytes.begin(), bytes.end(), key.begin());
    return key;
}

std::vector<nlohmann::json> our_vectors() {
    // CTest hands the directory over in the environment; a direct run of the binary uses the build's own.
    const char* dir = std::getenv("WENDLOW_TEST_DATA_DIR");
    // Without the environment variable, the path compiled in as WENDLOW_TEST_DATA_FALLBACK is
    // used.
    std::ifstream file(std::string(dir != nullptr ? dir : WENDLOW_TEST_DATA_FALLBACK) +
                       "/noise/nnpsk0_25519_chachapoly_blake2s.json");
    const auto document = nlohmann::json::parse(file);
    std::vector<nlohmann::json> vectors;
    for (const auto& vector : document.at("vectors")) {
        // The file can hold vectors for other protocols; only those whose name equals
        // kProtocolName are kept.
        if (vector.at("protocol_name").get<std::string>() == kProtocolName) vectors.push_back(vector);
    }
    return vectors;
}

TEST(NoiseVectors, BothRolesReproduceThePublishedMessagesAndHash) {
    const auto vectors = our_vectors();
    ASSERT_FALSE(vectors.empty()) << "no " << kProtocolName << " vector found under WENDLOW_TEST_DATA_DIR";
    for (const auto& vector : vectors) {
        const auto init_prologue = from_hex(vector.at("init_prologue"));
        const auto resp_prologue = from_hex(vector.at("resp_prologue"));
        auto initiator = HandshakeState::create(Role::Initiator, init_prologue, key_from_hex(vector.at("init_psks")[0]),
                                                key_from_hex(vector.at("init_ephemeral")));
        auto responder = HandshakeState::create(Role::Responder, resp_prologue, key_from_hex(vector.at("resp_psks")[0]),
                                                key_from_hex(vector.at("resp_ephemeral")));
        ASSERT_TRUE(initiator && responder);

        const auto& messages = vector.at("messages");
        // Both buffers are as large as a Noise message can be, so any vector message fits.
        std::vector<std::uint8_t> wire(kMaxMessageLength), payload(kMaxMessageLength);
        std::optional<TransportState> initiator_transport, responder_transport;
        for (std::size_t i = 0; i < messages.size(); ++i) {
            const auto expected_payload = from_hex(messages[i].at("payload"));
            const auto expected_ciphertext = from_hex(messages[i].at("ciphertext"));
            // Messages alternate, initiator first, in both the handshake and the transport phase.
            const bool initiator_sends = i % 2 == 0;
            std::expected<std::size_t, std::string> written, read;
            // The first two messages are the handshake; every later one goes through the transport
            // states.
            if (i < 2) {
                auto& sender = initiator_sends ? *initiator : *responder;
                auto& receiver = initiator_sends ? *responder : *initiator;
                written = sender.write_message(expected_payload, wire);
                ASSERT_TRUE(written) << written.error();
                read = receiver.read_message({wire.data(), *written}, payload);
            } else {
                // The split happens once, at the first transport message, after both hashes agree
                // with each other and with the vector.
                if (!initiator_transport) {
                    ASSERT_EQ(initiator->handshake_hash(), responder->handshake_hash());
                    EXPECT_EQ(std::vector<std::uint8_t>(initiator->handshake_hash().begin(),
                                                        initiator->handshake_hash().end()),
                              from_hex(vector.at("handshake_hash")));
                    initiator_transport.emplace(*initiator->into_transport());
                    responder_transport.emplace(*responder->into_transport());
                }
                auto& sender = initiator_sends ? *initiator_transport : *responder_transport;
                auto& receiver = initiator_sends ? *responder_transport : *initiator_transport;
                written = sender.write_message(expected_payload, wire);
                ASSERT_TRUE(written) << written.error();
                read = receiver.read_message({wire.data(), *written}, payload);
            }
            // The wire bytes are compared before checking the read, so a wrong ciphertext is
            // reported even when decryption also fails.
            EXPECT_EQ(std::vector<std::uint8_t>(wire.begin(), wire.begin() + *written), expected_ciphertext)
                << "message " << i;
            ASSERT_TRUE(read) << "message " << i << ": " << read.error();
            EXPECT_EQ(std::vector<std::uint8_t>(payload.begin(), payload.begin() + *read), expected_payload);
        }
    }
}

struct Mismatch {
    const char* name;
    std::string initiator_prologue;
    std::uint8_t initiator_key_byte;
};

TEST(NoiseHandshake, ResponderRefusesTheFirstMessageOnAnyMismatch) {
    // Only the first case matches the responder's prologue and key byte 7; the other two differ in
    // exactly one of them.
    const Mismatch cases[] = {
        {"matching", "wendlow-relay-v1:/v1/fennet", 7},
        {"other prologue", "wendlow-relay-v1:/v1/fennet-client", 7},
        {"other key", "wendlow-relay-v1:/v1/fennet", 8},
    };
    const std::string responder_prologue = "wendlow-relay-v1:/v1/fennet";
    for (const auto& c : cases) {
        Key initiator_key{}, responder_key{};
        initiator_key.fill(c.initiator_key_byte);
        responder_key.fill(7);
        auto initiator = HandshakeState::create(
            Role::Initiator,
            Bytes(reinterpret_cast<const std::uint8_t*>(c.initiator_prologue.data()), c.initiator_prologue.size()),
            initiator_key);
        auto responder = HandshakeState::create(
            Role::Responder,
            Bytes(reinterpret_cast<const std::uint8_t*>(responder_prologue.data()), responder_prologue.size()),
            responder_key);
        std::vector<std::uint8_t> wire(100), payload(100);
        const auto written = initiator->write_message({}, wire);
        // 48 bytes is the 32-byte ephemeral key plus an empty payload plus the 16-byte tag.
        ASSERT_EQ(written.value(), 48u);
        const auto read = responder->read_message({wire.data(), *written}, payload);
        // A different prologue or psk changes the hash used as associated data or the key, so only
        // the matching case passes the tag check.
        EXPECT_EQ(read.has_value(), std::string(c.name) == "matching") << c.name;
        if (!read) {
            // A refused first message leaves no way to continue.
            EXPECT_FALSE(responder->write_message({}, wire).has_value()) << c.name;
        }
    }
}

TEST(NoiseHandshake, OutOfTurnShortAndTamperedMessagesFail) {
    Key key{};
    auto responder = HandshakeState::create(Role::Responder, {}, key);
    std::vector<std::uint8_t> wire(100), payload(100);
    // A responder has no turn at message 0, so writing first fails.
    EXPECT_FALSE(responder->write_message({}, wire).has_value());
    // Nothing has been exchanged yet, so the handshake is not finished.
    EXPECT_FALSE(responder->into_transport().has_value());
    // 47 bytes is one short of the 48 minimum; this read also marks the responder failed, which is
    // why a fresh one is created below.
    EXPECT_FALSE(responder->read_message({wire.data(), 47}, payload).has_value());

    auto initiator = HandshakeState::create(Role::Initiator, {}, key);
    responder = HandshakeState::create(Role::Responder, {}, key);
    auto first = initiator->write_message({}, wire);
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(responder->read_message({wire.data(), *first}, payload).has_value());
    auto second = responder->write_message({}, wire);
    ASSERT_TRUE(second.has_value());
    ASSERT_TRUE(initiator->read_message({wire.data(), *second}, payload).has_value());
    auto sender = initiator->into_transport();
    auto receiver = responder->into_transport();
    ASSERT_TRUE(sender && receiver);

    const std::uint8_t text[] = {'h', 'i'};
    auto length = sender->write_message(text, wire);
    // 2 bytes of text plus the 16-byte tag.
    ASSERT_EQ(length.value(), 18u);
    // Flipping one ciphertext bit breaks the tag; the receiver's nonce stays put after the failed
    // read.
    wire[0] ^= 1;
    EXPECT_FALSE(receiver->read_message({wire.data(), *length}, payload).has_value());
    // 15 bytes cannot hold the 16-byte tag.
    EXPECT_FALSE(receiver->read_message({wire.data(), 15}, payload).has_value());
}

}  // namespace
}  // namespace wendlow::relay::noise
