#include "input/key.h"

#include <string>

#include <gtest/gtest.h>

namespace vessa {
namespace {

TEST(PhysicalKey, NamesAreInValueOrderAndUnique) {
    // Spot values that other layers store as numbers.
    EXPECT_EQ(static_cast<int>(PhysicalKey::slash), 50);
    EXPECT_EQ(static_cast<int>(PhysicalKey::num_lock), 79);
    EXPECT_EQ(static_cast<int>(PhysicalKey::numpad_page_down), 119);
    EXPECT_EQ(static_cast<int>(PhysicalKey::escape), 120);
    EXPECT_EQ(static_cast<int>(PhysicalKey::f1), 121);
    EXPECT_EQ(static_cast<int>(PhysicalKey::f25), 145);
    EXPECT_EQ(static_cast<int>(PhysicalKey::pause), 150);
    EXPECT_EQ(static_cast<int>(PhysicalKey::paste), 175);
    for (std::size_t i = 0; i < kPhysicalKeyCount; ++i) {
        EXPECT_EQ(physicalKeyFromExactName(kPhysicalKeyNames[i]), static_cast<PhysicalKey>(i)) << kPhysicalKeyNames[i];
    }
    EXPECT_EQ(physicalKeyName(PhysicalKey::delete_), "delete");
    EXPECT_EQ(physicalKeyName(static_cast<PhysicalKey>(176)), "");
}

TEST(KeyFromName, SnakeCaseAnyCaseAndCamelCase) {
    struct Case {
        std::string name;
        std::optional<PhysicalKey> key;
    };
    const Case cases[] = {
        {"key_a", PhysicalKey::key_a},
        {"KEY_A", PhysicalKey::key_a},
        {"KeyA", PhysicalKey::key_a},
        {"ArrowUp", PhysicalKey::arrow_up},
        {"NumpadAdd", PhysicalKey::numpad_add},
        {"NumpadMemoryAdd", PhysicalKey::numpad_memory_add},
        {"AudioVolumeDown", PhysicalKey::audio_volume_down},
        {"LaunchApp1", PhysicalKey::launch_app_1},
        {"Digit1", PhysicalKey::digit_1},
        {"Numpad0", PhysicalKey::numpad_0},
        {"CapsLock", PhysicalKey::caps_lock},
        {"NUM_LOCK", PhysicalKey::num_lock},
        // Found by lower-casing only: the camel-case form would read f_1.
        {"F1", PhysicalKey::f1},
        {"F13", PhysicalKey::f13},
        {"keya", std::nullopt},
        {"Key-A", std::nullopt},
        {"Key_A", PhysicalKey::key_a},  // lower-casing finds it; the underscore would stop the conversion
        {"KeyA_", std::nullopt},
        {"", std::nullopt},
        {"a", std::nullopt},
        // 128 bytes is the longest name looked at; the conversion of a 128-byte name of capitals needs 255
        // bytes and must give no key rather than overrun its buffer.
        {std::string(128, 'A'), std::nullopt},
        {std::string(129, 'a'), std::nullopt},
        {"Key" + std::string(125, 'A'), std::nullopt},
        {std::string("KeyA\0", 5), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(keyFromName(c.name), c.key) << c.name;
    }
}

}  // namespace
}  // namespace vessa
