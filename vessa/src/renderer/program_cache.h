#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "renderer/gl_api.h"

namespace vessa {

// Linked programs kept as the driver's own binaries, by the text they were built from, so that a renderer made
// after another (or after the app's warm-up) loads its programs in its own context instead of compiling them
// again: compiling the renderer's shaders costs a software driver most of a second. Binaries work across
// contexts that share nothing, so a renderer sharing its host's context gains as much. Any thread may use the
// cache; no GL call is made under its lock.
class ProgramCache {
  public:
    // The right to build the program of one key, held by one thread at a time: while it is held, other
    // threads asking for the key wait for its binary rather than compile the same text beside it. Ends with
    // store(), or unstored when dropped (a failed build), and then a waiting thread builds instead.
    class Turn {
      public:
        Turn(ProgramCache& cache, std::string key) : cache_(&cache), key_(std::move(key)) {}
        Turn(Turn&& other) noexcept : cache_(std::exchange(other.cache_, nullptr)), key_(std::move(other.key_)) {}
        Turn& operator=(Turn&&) = delete;
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        ~Turn();

        // Keeps the binary of the linked `program`, when the driver gives one, and ends the turn.
        void store(const GlApi& gl, GLuint program);

      private:
        ProgramCache* cache_;
        std::string key_;
    };

    // The cache every renderer of the process uses.
    static ProgramCache& process();

    // A program linked from the binary stored under `key`, made in the context current on this thread (after
    // waiting for another thread's turn on the key), or 0 when GL makes no program at all; else the caller's
    // turn to build it, also when the driver no longer takes the stored binary (the binary is then dropped).
    std::variant<GLuint, Turn> take(const GlApi& gl, std::string_view key);
    // Forgets every binary.
    void clear();

  private:
    struct Binary {
        GLenum format = 0;
        std::vector<std::uint8_t> bytes;
    };
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
    };

    void endTurn(const std::string& key, std::shared_ptr<const Binary> binary);

    std::mutex mutex_;
    std::condition_variable turn_ended_;
    std::unordered_map<std::string, std::shared_ptr<const Binary>, KeyHash, std::equal_to<>> binaries_;
    std::unordered_set<std::string, KeyHash, std::equal_to<>> building_;
};

}  // namespace vessa
