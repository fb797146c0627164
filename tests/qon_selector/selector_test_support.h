// Helpers of the selector tests: names for table rows, a reader of the CSV
// dump into rows of cells and the check of its decisions.
#ifndef SELECTOR_TEST_SUPPORT_H
#define SELECTOR_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "qon_selector.h"

// Names each row of a parameterised table by its `name` field.
struct case_name {
    template <typename T>
    std::string operator()(const ::testing::TestParamInfo<T>& row) const
    {
        return row.param.name;
    }
};

inline std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Every cell of the line is followed by a comma.
inline std::vector<std::string> split_cells(const std::string& line)
{
    std::vector<std::string> cells;
    std::string cell;
    for (char c : line) {
        if (c == ',') {
            cells.push_back(cell);
            cell.clear();
        } else {
            cell += c;
        }
    }
    return cells;
}

using dump_row = std::map<std::string, std::string>;

// The data rows of a dump file, each keyed by the header of its set.
inline std::vector<dump_row> read_dump_rows(const std::string& path)
{
    std::vector<dump_row> rows;
    std::vector<std::string> header;
    for (const std::string& line : split_lines(read_file(path))) {
        std::vector<std::string> cells = split_cells(line);
        if (!cells.empty() && cells[0] == "Record Set No.") {
            header = cells;
            continue;
        }
        dump_row row;
        for (size_t i = 0; i < cells.size() && i < header.size(); i++) {
            row[header[i]] = cells[i];
        }
        rows.push_back(row);
    }
    return rows;
}

// The rows that describe a primary (not a related channel).
inline std::vector<dump_row> primary_rows(const std::vector<dump_row>& rows)
{
    std::vector<dump_row> out;
    for (const dump_row& r : rows) {
        if (r.count("Relation") && r.at("Relation") == "Primary itself") {
            out.push_back(r);
        }
    }
    return out;
}

using chan_codes = std::vector<std::pair<int32_t, QON_REJ_CODE_T>>;

// Every candidate of the dump at `path` has its rejection code of
// `rejected` (the others none) and only `best` is marked the best channel.
inline void expect_dump_decisions(const std::string& path, size_t candidates, const chan_codes& rejected, int best)
{
    std::map<std::string, std::string> expected_codes;
    for (auto [chan, code] : rejected) {
        expected_codes[std::to_string(chan)] = qon_rej_code_long_name(code);
    }
    std::vector<dump_row> prim = primary_rows(read_dump_rows(path));
    EXPECT_EQ(prim.size(), candidates);
    for (const dump_row& r : prim) {
        const std::string& chan = r.at("Primary chan");
        std::string want = expected_codes.count(chan) ? expected_codes[chan] : "Not rejected";
        EXPECT_EQ(r.at("Rejection Status/Reason"), want) << "channel " << chan;
        EXPECT_EQ(r.at("Is best chan?"), chan == std::to_string(best) ? "True" : "False") << chan;
    }
}

#endif