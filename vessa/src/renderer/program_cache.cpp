/*
 * Runs the cache's turn protocol. take() either links a program from a stored binary or marks the
 * key as being built and hands out a Turn. The Turn ends through store() with the driver's binary,
 * or through its destructor with none; both paths reach endTurn. endTurn removes the key from
 * building_ and wakes every waiter. Waiters look up the binary map again after waking, so after a
 * failed build the next waiter gets its own turn.
 */
#include "renderer/program_cache.h"

namespace vessa {

ProgramCache::Turn::~Turn() {
    // A moved-from Turn has a null cache; any other Turn dropped without store() ends unstored.
    if (cache_ != nullptr) cache_->endTurn(key_, nullptr);
}

void ProgramCache::Turn::store(const GlApi& gl, GLuint program) {
    std::shared_ptr<Binary> binary;
    GLint length = 0;
    gl.GetProgramiv(program, GL_PROGRAM_BINARY_LENGTH, &length);
    if (length > 0) {
        binary = std::make_shared<Binary>();
        binary->bytes.resize(static_cast<std::size_t>(length));
        GLsizei written = 0;
        gl.GetProgramBinary(program, length, &written, &binary->format, binary->bytes.data());
        // A zero written count drops the binary, so endTurn stores nothing for the key.
        if (written > 0) binary->bytes.resize(static_cast<std::size_t>(written));
        else binary.reset();
    }
    // Nulling cache_ first keeps the destructor from ending the same turn a second time.
    ProgramCache* cache = std::exchange(cache_, nullptr);
    if (cache != nullptr) cache->endTurn(key_, std::move(binary));
}

ProgramCache& ProgramCache::process() {
    static ProgramCache cache;
    return cache;
}

std::variant<GLuint, ProgramCache::Turn> ProgramCache::take(const GlApi& gl, std::string_view key) {
    for (;;) {
        std::shared_ptr<const Binary> binary;
        {
            std::unique_lock lock(mutex_);
            // The key stays in building_ until endTurn, so at most one Turn per key is
            // outstanding.
            turn_ended_.wait(lock, [&] { return building_.find(key) == building_.end(); });
            const auto found = binaries_.find(key);
            if (found == binaries_.end()) {
                building_.emplace(key);
                return Turn(*this, std::string(key));
            }
            binary = found->second;
        }
        const GLuint program = gl.CreateProgram();
        // A failed CreateProgram returns 0 and leaves the stored binary in place.
        if (program == 0) return program;
        gl.ProgramBinary(program, binary->format, binary->bytes.data(), static_cast<GLsizei>(binary->bytes.size()));
        GLint linked = GL_FALSE;
        gl.GetProgramiv(program, GL_LINK_STATUS, &linked);
        if (linked == GL_TRUE) return program;
        gl.DeleteProgram(program);
        // The refusal leaves an error behind that the caller's next check would take for its own.
        clearGlErrors(gl);
        std::lock_guard lock(mutex_);
        const auto found = binaries_.find(key);
        // Only the binary that just failed is erased, so one stored meanwhile by another thread
        // survives. The loop then retries and, finding no binary, takes a turn.
        if (found != binaries_.end() && found->second == binary) binaries_.erase(found);
    }
}

void ProgramCache::endTurn(const std::string& key, std::shared_ptr<const Binary> binary) {
    {
        std::lock_guard lock(mutex_);
        building_.erase(key);
        if (binary) binaries_.insert_or_assign(key, std::move(binary));
    }
    turn_ended_.notify_all();
}

void ProgramCache::clear() {
    std::lock_guard lock(mutex_);
    binaries_.clear();
}

}  // namespace vessa
