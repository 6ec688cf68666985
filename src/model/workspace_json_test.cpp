/*
 * Tests the JSON form of the workspace model and of the preferences. A fixed split model pins the
 * exact pretty bytes of the writer, and random models check that writing then reading gives back
 * an equal model. Every fortieth of those documents must also come back byte for byte from
 * Python's json module. Hand-edited documents check the object and array record forms the reader
 * accepts and the exact error text of each refusal. File tests check the size limit and how a
 * missing file is told apart from an unusable one, and a mutation loop feeds the reader damaged
 * documents.
 */
#include "model/workspace_json.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "model/json_node.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace wendlow::model {
namespace {

// Workspace 1 whose tab 2 is split side by side into panes 3 and 4 under split 5.
const char* const kSplitDocument = R"({
  "workspaces": [
    {
      "id": 1,
      "name": "Workspace 1",
      "tabs": [
        {
          "id": 2,
          "name": null,
          "tree": {
            "Split": {
              "id": 5,
              "axis": "Horizontal",
              "ratio": 0.35,
              "first": {
                "Leaf": 3
              },
              "second": {
                "Leaf": 4
              }
            }
          },
          "focused_pane_id": 4,
          "zoomed": false
        }
      ],
      "active_tab_index": 0
    }
  ],
  "active_workspace_index": 0,
  "panes": [
    {
      "id": 3,
      "directory": "/Users/a"
    },
    {
      "id": 4,
      "directory": "/Users/a"
    }
  ],
  "font_size": 14,
  "sidebar": "on",
  "next_id": 6
})";

// Built with the model's own operations: on an empty group new_workspace makes workspace 1, tab 2
// and pane 3. Pane 4 and split 5 are added by hand, so next_id is raised to 6 to stay above every
// id, as kSplitDocument records.
WorkspaceGroup split_model() {
    WorkspaceGroup group;
    group.new_workspace("/Users/a");
    group.panes.push_back(Pane{4, "/Users/a"});
    Tab& tab = group.workspaces[0].tabs[0];
    tab.tree.split(3, 4, 5, Axis::Horizontal);
    // The ratio is written straight into the split node; the document expects it back as the short
    // text "0.35", which depends on shortest_float_text.
    tab.tree.as_split()->ratio = 0.35f;
    tab.focused_pane_id = 4;
    group.next_id = 6;
    return group;
}


// The comparison is byte-exact: two-space indent, model key order and no newline after the closing
// brace.
TEST(WorkspaceJson, WritesThePrettyDocumentInKeyOrder) {
    const auto written = write_workspace_group(split_model());
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, kSplitDocument);

    // Even an empty group writes every top-level key, with the defaults font size 14, sidebar "on"
    // and next_id 1.
    WorkspaceGroup empty;
    EXPECT_EQ(*write_workspace_group(empty),
              "{\n  \"workspaces\": [],\n  \"active_workspace_index\": 0,\n  \"panes\": [],\n  \"font_size\": 14,\n"
              "  \"sidebar\": \"on\",\n  \"next_id\": 1\n}");
}

// A lone 0xff byte is not valid UTF-8, and the writer refuses the group instead of escaping the
// byte.
TEST(WorkspaceJson, WritingRefusesAPathThatIsNotUtf8) {
    WorkspaceGroup group = split_model();
    group.panes[1].directory = "/tmp/\xff";
    EXPECT_EQ(write_workspace_group(group).error(), "path contains invalid UTF-8 characters");
}

// The cases show the notation: whole numbers keep ".0", values below 1e-4 and the large value
// switch to an exponent with at least two digits, negative zero keeps its sign, and infinity and
// NaN become null.
TEST(WorkspaceJson, ShortestFloatText) {
    const std::pair<float, const char*> cases[] = {
        {0.5f, "0.5"}, {0.35f, "0.35"}, {0.12f, "0.12"}, {0.88f, "0.88"}, {1.0f, "1.0"}, {0.1f, "0.1"},
        {1e-5f, "1e-05"}, {0.0001f, "0.0001"}, {-0.0f, "-0.0"}, {1e16f, "1e+16"}, {123.25f, "123.25"},
        {std::numeric_limits<float>::infinity(), "null"}, {std::nanf(""), "null"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(shortest_float_text(value), text) << text;
    // Every such text reads back as the same float.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> ratio(0.0f, 1.0f);
    for (int i = 0; i < 2000; ++i) {
        const float value = ratio(random);
        // strtof must give exactly the same float, so a text that reads back only to a nearby
        // float fails.
        EXPECT_EQ(std::strtof(shortest_float_text(value).c_str(), nullptr), value);
    }
}

// Random split and close sequences from the shell backend's operations.
WorkspaceGroup random_model(std::mt19937& random) {
    WorkspaceGroup group;
    // The starting directory holds a quote and a tab, so the writer's string escaping is exercised
    // in every model.
    group.new_workspace("/home/\"quoted\"\tdir");
    const int steps = static_cast<int>(random() % 20);
    // The loop stops once close_pane has removed the last workspace, because indexing workspaces
    // would then go out of range.
    for (int i = 0; i < steps && !group.workspaces.empty(); ++i) {
        Workspace& workspace = group.workspaces[group.active_workspace_index];
        Tab& tab = workspace.tabs[workspace.active_tab_index];
        switch (random() % 6) {
            case 0: group.new_workspace("/w" + std::to_string(i)); break;
            case 1:
            case 2: {
                // Each split takes two ids from next_id: the new pane gets next_id and its split
                // gets next_id + 1. This keeps every id below next_id, as valid requires.
                const std::uint64_t pane = group.next_id;
                group.next_id += 2;
                // Non-ASCII directory names check that UTF-8 text is written unescaped, which the
                // Python comparison with ensure_ascii=False depends on.
                group.panes.push_back(Pane{pane, "/ünï/" + std::to_string(i)});
                tab.tree.split(tab.focused_pane_id, pane, pane + 1, random() % 2 ? Axis::Vertical : Axis::Horizontal);
                tab.focused_pane_id = pane;
                // set_ratio clamps into 0.12 to 0.88, so any random draw in 0 to 1 still gives a
                // model that passes valid.
                tab.tree.set_ratio(pane + 1, std::uniform_real_distribution<float>(0.0f, 1.0f)(random));
                break;
            }
            case 3: group.close_pane(tab.focused_pane_id); break;
            // The name alternates between a string holding a backslash, which must be escaped, and
            // null.
            case 4: tab.name = random() % 2 ? std::optional<std::string>("tab \\ " + std::to_string(i)) : std::nullopt; break;
            case 5: tab.zoomed = !tab.zoomed; break;
        }
    }
    // Three sidebar modes are drawn. Font sizes fall in 8 to 40, the range valid accepts.
    group.sidebar = static_cast<SidebarMode>(random() % 3);
    group.font_size = static_cast<std::uint16_t>(8 + random() % 33);
    return group;
}

// valid is checked only for non-empty models, since a group whose workspaces were all closed is
// refused by valid.
TEST(WorkspaceJson, RoundTripIsIdentityAndMatchesPython) {
    std::mt19937 random(42);
    test_support::TempDir dir;
    for (int i = 0; i < 200; ++i) {
        const WorkspaceGroup model = random_model(random);
        const auto written = write_workspace_group(model);
        ASSERT_TRUE(written) << written.error();
        const auto read = read_workspace_group(*written);
        ASSERT_TRUE(read) << read.error() << "\n" << *written;
        EXPECT_EQ(*read, model) << *written;
        if (!model.workspaces.empty()) {
            EXPECT_TRUE(read->valid());
        }

        // A few documents go through Python's writer: the bytes must be the same.
        if (i % 40 == 0) {
            const auto file = dir.path() / "doc.json";
            // Binary mode writes the bytes unchanged, so Python reads exactly what the writer
            // produced.
            std::ofstream(file, std::ios::binary) << *written;
            // Python reparses and redumps the document with indent 2 and no ASCII escaping. Equal
            // bytes show that key order, float text and string escaping match its writer.
            const auto python = test_support::run_child(
                {"/usr/bin/python3", "-c",
                 "import json,sys; sys.stdout.write(json.dumps(json.load(open(sys.argv[1], encoding='utf-8')), "
                 "indent=2, ensure_ascii=False))",
                 file.string()});
            ASSERT_EQ(python.status, 0) << python.err;
            EXPECT_EQ(python.out, *written);
        }
    }
}

TEST(WorkspaceJson, ReaderAcceptsTheDocumentForms) {
    const WorkspaceGroup expected = split_model();
    // Keys are shuffled and an unknown key holding nested values is added; the reader must skip it
    // whole.
    const std::string tree_in_other_order =
        R"({"Split": {"ratio": 0.35, "second": {"Leaf": 4}, "comment": [1, {"x": null}], "first": {"Leaf": 3},
            "axis": "Horizontal", "id": 5}})";
    // One pane record is an object and the other a two-element array; both forms may appear in the
    // same list.
    const std::string panes = R"([{"id": 3, "directory": "/Users/a"}, [4, "/Users/a"]])";
    // Puts next_id first, adds an unknown top-level key and leaves whitespace after the closing
    // brace, all of which must be accepted.
    const auto document = [&](const std::string& tab, const std::string& sidebar) {
        return R"({"comment": "ignored", "next_id": 6, "workspaces": [{"id": 1, "name": "Workspace 1", "tabs": [)" +
               tab + R"(], "active_tab_index": 0}], "active_workspace_index": 0, "panes": )" + panes +
               R"(, "font_size": 14, "sidebar": )" + sidebar + "}  \n\t ";
    };
    struct Case {
        std::string tab;
        std::string sidebar;
        std::optional<std::string> name;
        SidebarMode mode;
    };
    // The first case leaves out "name", which reads as no name. The boolean sidebars true and
    // false read as On and Off. The array tab is [id, name, tree, focused pane, zoomed] and the
    // array split is [id, axis, ratio, first, second].
    const Case cases[] = {
        {R"({"id": 2, "tree": )" + tree_in_other_order + R"(, "focused_pane_id": 4, "zoomed": false})", "\"on\"",
         std::nullopt, SidebarMode::On},
        {R"({"id": 2, "name": null, "tree": )" + tree_in_other_order + R"(, "focused_pane_id": 4, "zoomed": false})",
         "true", std::nullopt, SidebarMode::On},
        {R"([2, "build", )" + tree_in_other_order + R"(, 4, false])", "false", "build", SidebarMode::Off},
        {R"({"id": 2, "name": "build", "tree": {"Split": [5, "Horizontal", 0.35, {"Leaf": 3}, {"Leaf": 4}]},
            "focused_pane_id": 4, "zoomed": false})",
         "\"narrow\"", "build", SidebarMode::Narrow},
    };
    for (const Case& c : cases) {
        const auto read = read_workspace_group(document(c.tab, c.sidebar));
        ASSERT_TRUE(read) << read.error() << "\n" << c.tab;
        WorkspaceGroup want = expected;
        want.workspaces[0].tabs[0].name = c.name;
        want.sidebar = c.mode;
        EXPECT_EQ(*read, want) << c.tab;
    }
    // The whole top level as an array.
    const auto array_form = read_workspace_group(
        R"([[[1, "Workspace 1", [[2, null, {"Leaf": 3}, 3, true]], 0]], 0, [[3, "/"]], 14, "off", 4])");
    ASSERT_TRUE(array_form) << array_form.error();
    EXPECT_TRUE(array_form->workspaces[0].tabs[0].zoomed);
    EXPECT_TRUE(array_form->valid());
}

TEST(WorkspaceJson, ReaderRefusesWithNamedErrors) {
    const std::string good = *write_workspace_group(split_model());
    // The EXPECT_NE fails the test if a fragment is absent, so no case can quietly test the
    // unedited document.
    const auto replace = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    const std::pair<std::string, std::string> cases[] = {
        {replace("\"sidebar\": \"on\"", "\"sidebar\": \"Narrow\""),
         "unknown variant `Narrow`, expected one of `on`, `narrow`, `off` at line 42 column 14"},
        {replace("\"sidebar\": \"on\"", "\"sidebar\": 1"),
         "invalid type: integer `1`, expected a sidebar mode (on, narrow, off) or a legacy boolean"},
        {replace("\"Horizontal\"", "\"horizontal\""), "unknown variant `horizontal`, expected `Horizontal` or `Vertical`"},
        {replace("\"font_size\": 14", "\"font_size\": 70000"), "invalid value: integer `70000`, expected u16"},
        {replace("\"font_size\": 14", "\"font_size\": -1"), "invalid value: integer `-1`, expected u16"},
        {replace("\"font_size\": 14", "\"font_size\": 14.5"), "invalid type: floating point `14.5`, expected u16"},
        {replace("\"next_id\": 6", "\"next_id\": 18446744073709551616"), "expected u64"},
        {replace("\"id\": 3,", "\"id\": 3, \"id\": 3,"), "duplicate field `id`"},
        {replace("\"directory\": \"/Users/a\"", "\"dir\": \"/Users/a\""), "missing field `directory`"},
        {replace("\"zoomed\": false", "\"zoomed\": 0"), "invalid type: integer `0`, expected a boolean"},
        {replace("\"name\": \"Workspace 1\"", "\"name\": null"), "invalid type: null, expected a string"},
        {replace("\"directory\": \"/Users/a\"", "\"directory\": 5"), "invalid type: integer `5`, expected path string"},
        {replace("\"ratio\": 0.35", "\"ratio\": \"0.35\""), "invalid type: string \"0.35\", expected f32"},
        {replace("{\n                \"Leaf\": 3\n              }", "{\"Leaf\": 3, \"Split\": 4}"),
         "invalid type: map, expected enum PaneTree"},
        {replace("\"Leaf\": 3", "\"Node\": 3"), "unknown variant `Node`, expected `Leaf` or `Split`"},
        {replace("{\n                \"Leaf\": 3\n              }", "\"Leaf\""),
         "invalid type: string \"Leaf\", expected newtype variant"},
        {replace("{\n                \"Leaf\": 3\n              }", "7"), "invalid type: integer `7`, expected enum PaneTree"},
        {replace("\"panes\": [", "\"panes\": [[3],"), "invalid length 1, expected struct Pane with 2 elements"},
        {replace("\"panes\": [", "\"panes\": [[3, \"/\", 1],"), "invalid length 3, expected struct Pane with 2 elements"},
        {replace("\"panes\": [", "\"panes\": 5, \"x\": ["), "invalid type: integer `5`, expected a sequence"},
        {"[1, 2]", "invalid length 2, expected struct WorkspaceGroup with 6 elements"},
        {"\"text\"", "invalid type: string \"text\", expected struct WorkspaceGroup"},
        {good + " {}", "trailing characters at line 44 column 3"},
        {good.substr(0, good.size() / 2), "EOF while parsing"},
        {"", "EOF while parsing a value at line 1 column 1"},
        {"{\"workspaces\": [], \"x\": \"\xff\"}", "invalid unicode code point"},
        {"{\"a\": \"\\ud800\"}", "unexpected end of hex escape"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{\"a\": 1e999}", "number out of range"},
        {"{\"a\": tru}", "expected value"},
        {"{\"a\": 01}", "invalid number"},
        {"{\"a\": [1,]}", "trailing comma"},
        {std::string(200, '[') + std::string(200, ']'), "recursion limit exceeded"},
        {R"({"workspaces": [], "active_workspace_index": 0, "panes": [], "font_size": 14, "sidebar": "on"})",
         "missing field `next_id` at line 1 column 95"},
    };
    // Errors are matched as substrings because each one may carry a position suffix, and every
    // refusal must name a line.
    for (const auto& [document, error] : cases) {
        const auto read = read_workspace_group(document);
        ASSERT_FALSE(read) << document;
        EXPECT_NE(read.error().find(error), std::string::npos) << read.error() << "\nwanted: " << error;
        EXPECT_NE(read.error().find(" at line "), std::string::npos) << read.error();
    }
}

TEST(WorkspaceJson, JsonNodeKeepsDuplicatesAndPositions) {
    // Duplicate keys are kept as separate members, which is what lets the reader report a
    // duplicate field. Each node records the line and column where its value starts, with both
    // counted from 1.
    const auto node = parse_json_document("{\n  \"a\": 1,\n  \"a\": -2, \"b\": \"\\u00e9\\ud83d\\ude00\"}");
    ASSERT_TRUE(node) << node.error();
    ASSERT_EQ(node->members.size(), 3u);
    EXPECT_EQ(node->members[1].second.kind, JsonNode::Kind::Signed);
    EXPECT_EQ(node->members[1].second.line, 3u);
    EXPECT_EQ(node->members[1].second.column, 8u);
    // Escapes decode to UTF-8, and the surrogate pair combines into one four-byte sequence.
    EXPECT_EQ(node->members[2].second.text, "\xc3\xa9\xf0\x9f\x98\x80");
}

TEST(WorkspaceJson, LoaderIgnoresLargeMalformedAndInvalidFiles) {
    test_support::TempDir dir;
    const auto file = dir.path() / std::string(kShellWorkspacesFile);
    const std::string good = *write_workspace_group(split_model());
    const auto write = [&](const std::string& bytes) { std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes; };

    EXPECT_EQ(load_workspace_group(file), std::nullopt);  // missing

    // Padding with trailing spaces keeps the document valid, so only the size differs: 999,999
    // bytes loads.
    write(good + std::string(kWorkspaceFileLimit - 1 - good.size(), ' '));
    ASSERT_EQ(std::filesystem::file_size(file), 999'999u);
    EXPECT_EQ(load_workspace_group(file), split_model());

    // At exactly 1,000,000 bytes the file is refused, so a size must be strictly below
    // kWorkspaceFileLimit.
    write(good + std::string(kWorkspaceFileLimit - good.size(), ' '));
    ASSERT_EQ(std::filesystem::file_size(file), 1'000'000u);
    EXPECT_EQ(load_workspace_group(file), std::nullopt);

    // Font size 41 still parses, but valid refuses it, so the loader drops the file even though
    // read_workspace_group accepts the text.
    std::string too_large_font = good;
    too_large_font.replace(too_large_font.find("\"font_size\": 14"), 15, "\"font_size\": 41");
    ASSERT_TRUE(read_workspace_group(too_large_font));
    write(too_large_font);
    EXPECT_EQ(load_workspace_group(file), std::nullopt);

    write("{\"workspaces\": [");
    EXPECT_EQ(load_workspace_group(file), std::nullopt);

    // Passing the directory itself shows that a path which exists but is not a regular file also
    // gives none.
    EXPECT_EQ(load_workspace_group(dir.path()), std::nullopt);  // a directory
}

TEST(WorkspaceJson, FileProblemsTellAMissingFileFromABadOne) {
    test_support::TempDir dir;
    const auto file = dir.path() / std::string(kShellWorkspacesFile);
    // Only a file that is absent sets missing; every other problem leaves it false and carries a
    // message.
    const auto missing = read_workspace_group_file(file);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().missing);

    const std::string good = *write_workspace_group(split_model());
    const struct {
        std::string bytes;
        std::string error;
    } cases[] = {
        {good + std::string(kWorkspaceFileLimit - good.size(), ' '), "1000000 bytes"},
        {"{\"workspaces\": [", "at line 1"},
        {good + "x", "at line"},
        {std::string(good).replace(good.find("\"next_id\": 6"), 13, "\"next_id\": 5"), "not consistent"},
    };
    for (const auto& c : cases) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
        const auto read = read_workspace_group_file(file);
        ASSERT_FALSE(read) << c.error;
        EXPECT_FALSE(read.error().missing);
        EXPECT_NE(read.error().error.find(c.error), std::string::npos) << read.error().error;
    }
    const auto directory = read_workspace_group_file(dir.path());
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error(), (FileProblem{false, "not a regular file"}));
}

TEST(WorkspaceJson, PreferencesReadEveryFormAndRefuseTheRest) {
    const struct {
        std::string_view document;
        std::optional<Preferences> expected;
        std::string_view error = "";
    } cases[] = {
        {R"({"font_size":16,"sidebar":"off"})", Preferences{16, SidebarMode::Off}},
        {R"( {"sidebar": "narrow", "other": [1, {"x": 2}], "font_size": 100} )", Preferences{100, SidebarMode::Narrow}},
        {R"([12, "on"])", Preferences{12, SidebarMode::On}},
        {R"({"font_size":65535,"sidebar":true})", Preferences{65535, SidebarMode::On}},
        {R"({"font_size":2,"sidebar":false})", Preferences{2, SidebarMode::Off}},
        {R"({"font_size":12})", std::nullopt, "missing field `sidebar`"},
        {R"({"font_size":12,"sidebar":"on","font_size":13})", std::nullopt, "duplicate field `font_size`"},
        {R"({"font_size":-1,"sidebar":"on"})", std::nullopt, "integer `-1`, expected u16"},
        {R"({"font_size":70000,"sidebar":"on"})", std::nullopt, "integer `70000`, expected u16"},
        {R"({"font_size":14.5,"sidebar":"on"})", std::nullopt, "expected u16"},
        {R"({"font_size":14,"sidebar":"wide"})", std::nullopt, "unknown variant `wide`"},
        {R"({"font_size":14,"sidebar":"on"} {})", std::nullopt, "line 1"},
        {R"([14])", std::nullopt, "invalid length 1"},
        {R"("on")", std::nullopt, "expected struct Preferences"},
        {"", std::nullopt, "line 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        const auto read = read_preferences(c.document);
        if (c.expected) {
            ASSERT_TRUE(read) << read.error();
            EXPECT_EQ(*read, *c.expected);
        } else {
            ASSERT_FALSE(read);
            EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
        }
    }
}

TEST(WorkspaceJson, PreferencesWriteOneCompactLine) {
    // No spaces appear, and the font size comes first whatever the value.
    EXPECT_EQ(write_preferences({16, SidebarMode::Off}), R"({"font_size":16,"sidebar":"off"})");
    EXPECT_EQ(write_preferences({14, SidebarMode::Narrow}), R"({"font_size":14,"sidebar":"narrow"})");
    EXPECT_EQ(read_preferences(write_preferences({40, SidebarMode::On})), (Preferences{40, SidebarMode::On}));
}

// Each of 3000 documents gets one to four random edits: overwrite a byte, erase up to eight bytes,
// or insert a JSON punctuation character. The reader must return without crashing, whatever the
// outcome.
TEST(WorkspaceJson, HostileDocumentsGiveErrors) {
    std::mt19937 random(3);
    const std::string good = *write_workspace_group(split_model());
    for (int i = 0; i < 3000; ++i) {
        std::string mutated = good;
        const int edits = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = random() % mutated.size();
            switch (random() % 3) {
                case 0: mutated[at] = static_cast<char>(random()); break;
                case 1: mutated.erase(at, 1 + random() % 8); break;
                case 2: mutated.insert(at, 1, "{}[]\",:0-e.\\"[random() % 12]); break;
            }
            // Keeping the text non-empty matters because the next edit takes random() modulo its
            // size.
            if (mutated.empty()) mutated = "x";
        }
        (void)read_workspace_group(mutated);  // must not crash; result either way
    }
}

}  // namespace
}  // namespace wendlow::model
