#pragma once

// Test support for discovery: a private fontconfig configuration (testdata/fontconfig/fonts.conf) over a
// fixture directory of linked fonts (the packages scripts/deps.sh installs, plus this folder's fixtures) with
// its own cache, and a way to ask
// fontconfig's own command-line tools the same questions under the same configuration.

#include <gtest/gtest.h>

#include <fontconfig/fontconfig.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "font/face.h"
#include "os/temp_dir.h"

namespace vessa::font::testing_support {

// The size most font tests load their faces at.
inline const DesiredSize kSize{12.0f, 144, 144};

// A font file of the test data.
inline std::string fixture(std::string_view name) { return std::string(VESSA_FONT_TEST_DATA) + "/" + std::string(name); }

inline const char* const kLinkedFonts[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Oblique.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-BoldOblique.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Regular.ttf",
    "/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Bold.ttf",
    "/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Italic.ttf",
    "/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-BoldItalic.ttf",
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf",
    "/usr/share/fonts/truetype/firacode/FiraCode-Regular.ttf",
    "/usr/share/fonts/truetype/firacode/FiraCode-Bold.ttf",
    "/usr/share/fonts/truetype/firacode/FiraCode-Light.ttf",
    "/usr/share/fonts/truetype/firacode/FiraCode-Medium.ttf",
    "/usr/share/fonts/truetype/firacode/FiraCode-Retina.ttf",
    "/usr/share/fonts/truetype/firacode/FiraCode-SemiBold.ttf",
};

// The fixture fonts of this folder that fontconfig indexes (family "Fixture").
inline const char* const kFixtureFonts[] = {"colr_only.ttf", "os2_short.ttf", "os2_v1.ttf", "sbix.ttf",
                                            "weight_axis.ttf", "wide_water.ttf", "win_metrics.ttf"};

class FontconfigFixture {
  public:
    // Copies the committed configuration into a fresh directory and links the fonts beside it.
    FontconfigFixture() {
        namespace fs = std::filesystem;
        auto dir = TempDir::init();
        if (!dir) {
            ADD_FAILURE() << "no temporary directory";
            return;
        }
        dir_.emplace(std::move(*dir));
        const fs::path root = dir_->path();
        const fs::path data = VESSA_FONT_TEST_DATA;
        fs::create_directories(root / "fonts");
        // The copy names the directories beside it by their full paths: fontconfig resolves a relative cache
        // directory against the working directory, not the file (and leaks the file's name for relative ones).
        std::ifstream committed(data / "fontconfig" / "fonts.conf");
        std::string text((std::istreambuf_iterator<char>(committed)), std::istreambuf_iterator<char>());
        for (const char* name : {"fonts", "cache"}) {
            const std::string relative = std::string(" prefix=\"relative\">") + name + "<";
            const auto at = text.find(relative);
            if (at == std::string::npos) {
                ADD_FAILURE() << "fonts.conf names no relative " << name << " directory";
                continue;
            }
            text.replace(at, relative.size(), ">" + (root / name).string() + "<");
        }
        std::ofstream(root / "fonts.conf") << text;
        for (const char* font : kLinkedFonts) {
            if (!fs::exists(font)) {
                ADD_FAILURE() << font << " is missing: run scripts/deps.sh";
                continue;
            }
            fs::create_symlink(font, root / "fonts" / fs::path(font).filename());
        }
        for (const char* font : kFixtureFonts) {
            fs::create_symlink(data / font, root / "fonts" / font);
        }
        configFile_ = (root / "fonts.conf").string();
        config_ = FcConfigCreate();
        if (!FcConfigParseAndLoad(config_, reinterpret_cast<const FcChar8*>(configFile_.c_str()), FcTrue) ||
            !FcConfigBuildFonts(config_)) {
            ADD_FAILURE() << "fontconfig cannot load " << configFile_;
        }
    }
    ~FontconfigFixture() {
        if (config_ != nullptr) FcConfigDestroy(config_);
    }
    FontconfigFixture(const FontconfigFixture&) = delete;
    FontconfigFixture& operator=(const FontconfigFixture&) = delete;

    FcConfig* config() const { return config_; }
    std::string fontsDirectory() const { return dir_->path() + "/fonts"; }

    // The lines a fontconfig tool ("fc-list", "fc-match") prints under this configuration; its arguments are
    // passed as they are, never through a shell.
    std::vector<std::string> tool(std::vector<std::string> arguments) const {
        int pipeFds[2];
        if (pipe(pipeFds) != 0) return {};
        const std::string environment = "FONTCONFIG_FILE=" + configFile_;
        const pid_t child = fork();
        if (child == 0) {
            dup2(pipeFds[1], 1);
            close(pipeFds[0]);
            close(pipeFds[1]);
            std::vector<char*> argv;
            for (std::string& argument : arguments) argv.push_back(argument.data());
            argv.push_back(nullptr);
            char* envp[] = {const_cast<char*>(environment.c_str()), nullptr};
            execve(("/usr/bin/" + arguments.front()).c_str(), argv.data(), envp);
            _exit(127);
        }
        close(pipeFds[1]);
        std::string output;
        std::array<char, 4096> buffer;
        ssize_t length = 0;
        while ((length = read(pipeFds[0], buffer.data(), buffer.size())) > 0) output.append(buffer.data(), length);
        close(pipeFds[0]);
        int status = 0;
        waitpid(child, &status, 0);
        std::vector<std::string> lines;
        std::size_t start = 0;
        while (start < output.size()) {
            std::size_t end = output.find('\n', start);
            if (end == std::string::npos) end = output.size();
            if (end > start) lines.push_back(output.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }

  private:
    std::optional<TempDir> dir_;
    std::string configFile_;
    FcConfig* config_ = nullptr;
};

}  // namespace vessa::font::testing_support
