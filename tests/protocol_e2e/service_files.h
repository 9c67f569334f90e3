// What the tools leave for a test to read: a file's whole text (a log), and the rows a
// registration database holds, oldest first.
#pragma once
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/zelvo-service/store.h"

namespace protocol_e2e {

inline std::string read_text(const std::string &path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<zelvo::service::StoredRow> stored_rows(const std::string &db)
{
    zelvo::service::Store store;
    std::string error;
    std::vector<zelvo::service::StoredRow> rows;
    EXPECT_TRUE(store.open(db, false, error)) << error;
    EXPECT_TRUE(store.rows({}, rows, error)) << error;
    return rows;
}

}  // namespace protocol_e2e
