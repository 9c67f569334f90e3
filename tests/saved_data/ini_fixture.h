// A private directory for one test's INI file, and a plain reader of the file's lines.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "front_end/session_record.h"

namespace fs = std::filesystem;

// Gives each test its own temporary directory, a path for an INI file in it and a zeroed record
// that names the file and its two sections. SetUp creates no INI file, so a test that needs stored
// text calls write_ini before the code under test reads. Tests look at the result through read_ini
// for raw text or entries for parsed lines, and TearDown deletes the directory with everything in
// it.
class IniTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/zelvo-saved-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ini_ = (dir_ / "zelvtovr.ini").string();
        std::memset(&record_, 0, sizeof record_);
        std::strcpy(record_.demographics_section, "User Demographics");
        std::strcpy(record_.counters_section, "Registration Counters");
        std::strcpy(record_.ini_file, ini_.c_str());
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the next call.
    void write_ini(const std::string &text) const { std::ofstream(ini_, std::ios::binary) << text; }

    std::string read_ini() const
    {
        // A missing file yields an empty string.
        std::ifstream in(ini_, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The keys of `section` in file order, each with its value (blanks around both dropped).
    std::vector<std::pair<std::string, std::string>> entries(const std::string &section) const
    {
        std::vector<std::pair<std::string, std::string>> found;
        std::istringstream in(read_ini());
        std::string line;
        bool inside = false;
        auto trim = [](std::string s) {
            const char *blanks = " \t\r";
            // For a string of blanks alone npos erases everything; in the next line npos + 1 then
            // wraps to 0, which is valid on the empty rest.
            s.erase(0, s.find_first_not_of(blanks));
            s.erase(s.find_last_not_of(blanks) + 1);
            return s;
        };
        while (std::getline(in, line)) {
            line = trim(line);
            if (!line.empty() && line.front() == '[') {
                inside = line == "[" + section + "]";
                continue;
            }
            // Splits at the first equals sign; later ones stay in the value.
            size_t equals = line.find('=');
            if (inside && equals != std::string::npos)
                found.emplace_back(trim(line.substr(0, equals)), trim(line.substr(equals + 1)));
        }
        return found;
    }

    fs::path dir_;
    std::string ini_;
    SessionRecord record_;
};
