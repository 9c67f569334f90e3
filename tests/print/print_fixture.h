// Shared set-up of the printing tests: a private Windows directory and temporary directory per
// test, printing into a PDF file, and the PDF read back through poppler's pdftotext.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/module/module.h"
#include "platform/print/print.h"
#include "platform/ui/ui.h"

namespace print_test {

namespace fs = std::filesystem;

// Runs a command and gives what it wrote on stdout.
inline std::string run(const std::string &command) {
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

inline std::string shell_quoted(const std::string &s) { return "'" + s + "'"; }

// The text of each page, as pdftotext lays it out.
inline std::vector<std::string> pdf_pages(const std::string &pdf) {
    std::string all = run("pdftotext -layout " + shell_quoted(pdf) + " - 2>/dev/null");
    std::vector<std::string> pages;
    size_t start = 0;
    for (size_t ff; (ff = all.find('\f', start)) != std::string::npos; start = ff + 1)
        pages.push_back(all.substr(start, ff - start));
    return pages;
}

struct Word {
    int page;
    double x_min, y_min, x_max, y_max;
    std::string text;
};

inline std::string unescape_html(std::string s) {
    const std::pair<const char *, const char *> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
    for (auto [from, to] : entities) {
        for (size_t at; (at = s.find(from)) != std::string::npos;)
            s.replace(at, std::strlen(from), to);
    }
    return s;
}

// Every word with its box in points, page by page (pdftotext -bbox).
inline std::vector<Word> pdf_words(const std::string &pdf) {
    std::string html = run("pdftotext -bbox " + shell_quoted(pdf) + " - 2>/dev/null");
    std::vector<Word> words;
    std::regex word_re(
        R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
    int page = 0;
    std::istringstream lines(html);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("<page ") != std::string::npos)
            ++page;
        std::smatch m;
        if (std::regex_search(line, m, word_re))
            words.push_back({page, std::stod(m[1]), std::stod(m[2]), std::stod(m[3]),
                             std::stod(m[4]), unescape_html(m[5])});
    }
    return words;
}

inline void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Each test gets its own Windows directory and temporary directory, prints into out.pdf there,
// and has the Print Setup dialog answered as if the user chose that PDF file.
class PrintTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zelvo-print-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        fs::create_directories(dir / "windows");
        fs::create_directories(dir / "tmp");
        setenv("ZELVO_WINDIR", (dir / "windows").c_str(), 1);
        setenv("TMPDIR", (dir / "tmp").c_str(), 1);
        pdf = (dir / "out.pdf").string();
        zelvo::plat::ensure_application();
        zelvo::plat::print_to_pdf_file(pdf);
        zelvo::plat::answer_print_setup(zelvo::plat::SetupAnswer::choose);
    }
    void TearDown() override {
        zelvo::plat::print_to_pdf_file("");
        zelvo::plat::answer_print_setup(zelvo::plat::SetupAnswer::show);
        zelvo::plat::on_abort_check({});
        zelvo::plat::on_print_setup_shown({});
        zelvo::plat::set_dialog_shown_hook(nullptr, nullptr);
        EXPECT_EQ(zelvo::plat::live_device_contexts(), 0);
        std::error_code ignored;
        // Nothing a job wrote (the card, a queue's rendered job) stays in the temporary directory.
        for (const auto &e : fs::directory_iterator(zelvo::plat::private_temp_directory(), ignored))
            ADD_FAILURE() << "left behind: " << e.path();
        // ZELVO_KEEP_PRINT_OUTPUT=DIR keeps each test's PDF there, to be looked at.
        if (const char *keep = std::getenv("ZELVO_KEEP_PRINT_OUTPUT"); keep && *keep && fs::exists(pdf)) {
            const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
            std::string name = std::string(info->test_suite_name()) + "." + info->name() + ".pdf";
            for (char &c : name)
                if (c == '/')
                    c = '_';
            fs::copy_file(pdf, fs::path(keep) / name, fs::copy_options::overwrite_existing, ignored);
        }
        fs::remove_all(dir, ignored);
    }

    std::string text_file(const std::string &name, const std::string &bytes) {
        std::string path = (dir / name).string();
        write_file(path, bytes);
        return path;
    }

    fs::path dir;
    std::string pdf;
};

}  // namespace print_test
