// Rows of a sweep in files, their comparison with a baseline, and the Markdown and HTML reports.
// Main thread of `pelkorii-sim sweep`, after every run has ended.
#include "sweep_report.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace {

// The columns of summary.tsv, in order; each reads and writes one field of the row as text.
struct column {
    // Serves as the header cell in the table and as the key in a single row's file. Both readers
    // look columns up by it, so renaming one makes them skip that field in older files.
    const char *name;
    std::string (*get)(const sweep_row &);
    // Returns false when the text is not a valid value; the readers turn that into an error with
    // the line number.
    bool (*set)(sweep_row *, const std::string &);
};

// The format must take exactly one double. Output beyond 47 characters is cut off.
std::string fmt(const char *format, double v) {
    char text[48];
    snprintf(text, sizeof text, format, v);
    return text;
}

// Accepts a whole decimal number and nothing after it: "12" passes, while "", "12x" and
// "4294967296" fail and leave *out alone. The empty string needs its own test because strtoul
// stops at its end without an error.
bool to_u32(const std::string &s, uint32_t *out) {
    char *end = nullptr;
    errno = 0;
    const unsigned long v = strtoul(s.c_str(), &end, 10);
    if (s.empty() || *end != '\0' || errno != 0 || v > UINT32_MAX) return false;
    *out = uint32_t(v);
    return true;
}

// Overflowing text such as "1e999" becomes infinity and is refused by the isfinite test, along
// with "inf" and "nan".
bool to_float(const std::string &s, float *out) {
    char *end = nullptr;
    const double v = strtod(s.c_str(), &end);
    if (s.empty() || *end != '\0' || !std::isfinite(v)) return false;
    *out = float(v);
    return true;
}

// Text fields may not hold tabs or line ends; they become spaces.
std::string one_line(std::string s) {
    // The replacement is one character for one. Without it a tab in a title would shift the fields
    // after it when split_tabs takes the line apart, and a line end would start a false row.
    for (char &c : s)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return s;
}

// Column accessors by member, so that the table below holds one line per field.
template <std::string sweep_row::*F> std::string get_text(const sweep_row &r) { return one_line(r.*F); }
// Any text is a valid value here, the empty one included, so this cannot fail.
template <std::string sweep_row::*F> bool set_text(sweep_row *r, const std::string &v) {
    r->*F = v;
    return true;
}
template <uint32_t sweep_row::*F> std::string get_u32(const sweep_row &r) { return std::to_string(r.*F); }
template <uint32_t sweep_row::*F> bool set_u32(sweep_row *r, const std::string &v) { return to_u32(v, &(r->*F)); }
// Gains keep three decimals in the files and shares four, so a row read back holds rounded values:
// a share of 0.01234 returns as 0.0123.
template <float sweep_row::*F> std::string get_gain(const sweep_row &r) { return fmt("%.3f", double(r.*F)); }
template <float sweep_row::*F> std::string get_share(const sweep_row &r) { return fmt("%.4f", double(r.*F)); }
template <float sweep_row::*F> bool set_float(sweep_row *r, const std::string &v) { return to_float(v, &(r->*F)); }

// The order here is the column order of the table file. The name column must stay first, because
// sweep_table_read refuses a file whose first column is another; the rest are found by name and
// may move.
const column columns[] = {
    {"name", get_text<&sweep_row::name>, set_text<&sweep_row::name>},
    {"status", [](const sweep_row &r) { return std::to_string(r.status); },
     [](sweep_row *r, const std::string &v) {
         // The status may be negative, so it goes through strtol rather than to_u32. The field is
         // assigned before the text is checked, so a failed read leaves it changed.
         char *end = nullptr;
         r->status = int32_t(strtol(v.c_str(), &end, 10));
         return !v.empty() && *end == '\0';
     }},
    {"settled", [](const sweep_row &r) { return std::string(r.settled ? "yes" : "no"); },
     [](sweep_row *r, const std::string &v) {
         // Text other than "yes" or "no" is an error rather than a silent "no".
         r->settled = v == "yes";
         return v == "yes" || v == "no";
     }},
    {"state", get_text<&sweep_row::state>, set_text<&sweep_row::state>},
    {"settle_frame", get_u32<&sweep_row::settle_frame>, set_u32<&sweep_row::settle_frame>},
    {"final_long", get_u32<&sweep_row::final_long>, set_u32<&sweep_row::final_long>},
    {"final_short", get_u32<&sweep_row::final_short>, set_u32<&sweep_row::final_short>},
    {"final_gain", get_gain<&sweep_row::final_gain>, set_float<&sweep_row::final_gain>},
    {"banding", get_share<&sweep_row::banding>, set_float<&sweep_row::banding>},
    {"changes", get_u32<&sweep_row::changes>, set_u32<&sweep_row::changes>},
    {"clip_long", get_share<&sweep_row::clip_long>, set_float<&sweep_row::clip_long>},
    {"clip_short", get_share<&sweep_row::clip_short>, set_float<&sweep_row::clip_short>},
    {"frames", get_u32<&sweep_row::frames>, set_u32<&sweep_row::frames>},
    {"thumbnails", get_u32<&sweep_row::thumbnails>, set_u32<&sweep_row::thumbnails>},
    {"thumbnail_every", get_u32<&sweep_row::thumbnail_every>, set_u32<&sweep_row::thumbnail_every>},
    {"seconds", [](const sweep_row &r) { return fmt("%.2f", r.seconds); },
     [](sweep_row *r, const std::string &v) {
         // Parsed into a local first, so bad text leaves seconds as it was.
         float f = 0.0f;
         if (!to_float(v, &f)) return false;
         r->seconds = f;
         return true;
     }},
    {"title", get_text<&sweep_row::title>, set_text<&sweep_row::title>},
    {"file", get_text<&sweep_row::file>, set_text<&sweep_row::file>},
    {"description", get_text<&sweep_row::description>, set_text<&sweep_row::description>},
    {"error", get_text<&sweep_row::error>, set_text<&sweep_row::error>},
};
constexpr size_t column_count = sizeof columns / sizeof columns[0];

// Empty fields are kept, since a field's position ties it to its header: "a", tab, tab, "b" gives
// three strings, the middle one empty. An empty line gives one empty string.
std::vector<std::string> split_tabs(const std::string &line) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        out.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return out;
        start = tab + 1;
    }
}

bool write_text(const std::string &path, const std::string &text, std::string *error) {
    FILE *f = fopen(path.c_str(), "w");
    bool ok = f != nullptr && fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose comes first in the expression so that the file is closed even after a failed write.
    // Its result counts too, because buffered text may reach the disk only then, and a full disk
    // shows up here.
    if (f != nullptr) ok = fclose(f) == 0 && ok;
    if (!ok) *error = path + ": " + strerror(errno);
    return ok;
}

// Both kinds of quotes are replaced, so the result can stand in an attribute value as well as in
// text. Each character is handled once, so the ampersands added here are not escaped again.
std::string html_escape(const std::string &s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// An unescaped bar would end a table cell, and the other characters could start emphasis or code.
// For example a_b|c becomes a\_b\|c.
std::string md_escape(const std::string &s) {
    std::string out;
    for (char c : s) {
        if (c == '|' || c == '\\' || c == '*' || c == '_' || c == '`') out += '\\';
        out += c;
    }
    return out;
}

// Returns a pointer into the vector, valid while that is left unchanged, or null when the name has
// no entry. An empty vector therefore gives null for each row, which verdict reports as "ok".
const sweep_comparison *comparison_of(const std::vector<sweep_comparison> &comparisons, const std::string &name) {
    for (const sweep_comparison &c : comparisons)
        if (c.name == name) return &c;
    return nullptr;
}

// Accepts null, so the result of comparison_of can be passed straight in; null back means the cell
// is shown without an earlier value.
const sweep_difference *difference_of(const sweep_comparison *c, const char *field) {
    if (c == nullptr) return nullptr;
    for (const sweep_difference &d : c->differences)
        if (d.field == field) return &d;
    return nullptr;
}

// The order decides: a failed run is "failed" whatever the comparison says. The words are also the
// class names of the table rows in the HTML page, and both reports test for "worse" and "failed",
// so a renamed word must be changed there too.
std::string verdict(const sweep_row &r, const sweep_comparison *c) {
    if (r.status != 0) return "failed";
    if (c == nullptr) return "ok";
    if (!c->in_baseline) return "new";
    if (c->worse) return "worse";
    return c->differences.empty() ? "same" : "changed";
}

// The cells of a row as the two reports show them, by field name of the comparison.
struct cell {
    // Must equal the name sweep_compare gives to diff for the same value, or the report loses the
    // earlier value and the highlight. The "status" difference has no cell; a failed run shows in
    // the result column.
    const char *field;
    std::string text;
};

// Gives seven cells in the order of cell_titles. A new cell needs its title there, and the fixed
// column counts in the rows for missing scenarios must grow with it.
std::vector<cell> cells_of(const sweep_row &r) {
    char exposure[64];
    // The same format as in sweep_compare, so that the earlier value beside this cell reads alike:
    // 1200 and 75 lines at gain 2 give "1200/75 x2.00".
    snprintf(exposure, sizeof exposure, "%u/%u x%.2f", r.final_long, r.final_short, double(r.final_gain));
    // The stored state and settle frame are shown only for a settled run, for otherwise they would
    // read as a result.
    return {{"state", r.settled ? r.state : std::string("not settled")},
            {"settle_frame", r.settled ? std::to_string(r.settle_frame) : std::string("-")},
            {"exposure", exposure},
            {"banding", fmt("%.4f", double(r.banding))},
            {"changes", std::to_string(r.changes)},
            {"clip_long", fmt("%.1f%%", double(r.clip_long) * 100.0)},
            {"clip_short", fmt("%.1f%%", double(r.clip_short) * 100.0)}};
}

const char *const cell_titles[] = {"state",     "settled at", "final long/short x gain", "banding", "changes",
                                   "clip long", "clip short"};

} // namespace

// Writes one column per line, the name, a tab and the value, where the table has one line per
// scenario. sweep_row_read is its counterpart.
bool sweep_row_write(const std::string &path, const sweep_row &row, std::string *error) {
    std::string text;
    for (const column &c : columns) text += std::string(c.name) + "\t" + c.get(row) + "\n";
    return write_text(path, text, error);
}

// Fields whose key is absent keep what the caller put in the row, and unknown keys are skipped. An
// empty file is therefore a success that changes nothing, and a failure may leave the row partly
// filled.
bool sweep_row_read(const std::string &path, sweep_row *row, std::string *error) {
    std::ifstream in(path);
    if (!in) {
        *error = path + ": " + strerror(errno);
        return false;
    }
    std::string line;
    for (uint32_t n = 1; std::getline(in, line); ++n) {
        const size_t tab = line.find('\t');
        // Without a tab the whole line is the key and the value is empty, which number columns
        // refuse and text columns accept.
        const std::string key = line.substr(0, tab), value = tab == std::string::npos ? "" : line.substr(tab + 1);
        for (const column &c : columns)
            if (key == c.name && !c.set(row, value)) {
                *error = path + ":" + std::to_string(n) + ": bad value for " + key;
                return false;
            }
    }
    return true;
}

bool sweep_table_write(const std::string &path, const std::vector<sweep_row> &rows, std::string *error) {
    std::string text;
    // The std::string is needed because both operands would otherwise be C strings, which cannot
    // be added. In the rows below, get already returns a string.
    for (size_t i = 0; i < column_count; ++i) text += std::string(i ? "\t" : "") + columns[i].name;
    text += "\n";
    for (const sweep_row &r : rows) {
        for (size_t i = 0; i < column_count; ++i) text += (i ? "\t" : "") + columns[i].get(r);
        text += "\n";
    }
    return write_text(path, text, error);
}

// Rows are added to the vector without clearing it, and those read before a bad line stay there on
// failure.
bool sweep_table_read(const std::string &path, std::vector<sweep_row> *rows, std::string *error) {
    std::ifstream in(path);
    if (!in) {
        *error = path + ": " + strerror(errno);
        return false;
    }
    std::string line;
    if (!std::getline(in, line)) {
        *error = path + ": empty, not a sweep's summary";
        return false;
    }
    const std::vector<std::string> header = split_tabs(line);
    // Holds, for each position in the file's header, the column that reads it, or null for an
    // unknown name. Files with columns in another order, or with fewer of them, can thus still be
    // read.
    std::vector<const column *> by_position;
    for (const std::string &h : header) {
        const column *found = nullptr;
        for (const column &c : columns)
            if (h == c.name) found = &c;
        by_position.push_back(found); // columns of a newer report are skipped
    }
    if (header.empty() || header[0] != "name") {
        *error = path + ":1: not a sweep's summary (its first column is not name)";
        return false;
    }
    for (uint32_t n = 2; std::getline(in, line); ++n) {
        if (line.empty()) continue;
        const std::vector<std::string> fields = split_tabs(line);
        sweep_row r;
        // A line shorter than the header leaves its remaining fields as sweep_row starts them;
        // fields beyond the header are ignored.
        for (size_t i = 0; i < fields.size() && i < by_position.size(); ++i)
            if (by_position[i] && !by_position[i]->set(&r, fields[i])) {
                *error = path + ":" + std::to_string(n) + ": bad value for " + by_position[i]->name;
                return false;
            }
        rows->push_back(r);
    }
    return true;
}

// Returns one entry per row of the sweep, in its order, followed by the scenarios found in the
// baseline alone, in name order as the map sorts them. The reports match entries to rows by name,
// not by position.
std::vector<sweep_comparison> sweep_compare(const std::vector<sweep_row> &baseline, const std::vector<sweep_row> &rows,
                                            const sweep_tolerances &tol) {
    std::map<std::string, const sweep_row *> before;
    // The map points into baseline rather than copying rows. If a name occurs twice there, the
    // later row wins.
    for (const sweep_row &r : baseline) before[r.name] = &r;
    std::vector<sweep_comparison> out;
    for (const sweep_row &r : rows) {
        sweep_comparison c;
        c.name = r.name;
        c.in_sweep = true;
        const auto it = before.find(r.name);
        if (it != before.end()) {
            c.in_baseline = true;
            const sweep_row &b = *it->second;
            // What is left in the map after the loop is what the sweep no longer has. The
            // reference b stays valid because it refers to the baseline vector, not to the erased
            // entry.
            before.erase(it);
            // Changes are judged by the printed text, so one too small to show is not listed
            // unless it is also worse. The worse flag comes from the raw numbers, and one worse
            // field marks the whole scenario.
            const auto diff = [&](const char *field, const std::string &was, const std::string &now, bool worse) {
                if (was != now || worse) c.differences.push_back({field, was, now, worse});
                c.worse = c.worse || worse;
            };
            // Failing now after running before is worse; the reverse is a plain change. Two
            // failures give no difference here, though verdict still calls the row failed.
            diff("status", b.status == 0 ? "ran" : "failed", r.status == 0 ? "ran" : "failed",
                 b.status == 0 && r.status != 0);
            // The state name counts only for a settled run, so losing the settled state appears as
            // a change to "not settled". After a failed baseline run there is no good state to
            // lose, hence the status test below.
            const std::string was_state = b.settled ? b.state : "not settled";
            const std::string now_state = r.settled ? r.state : "not settled";
            // Settling into another state, or not at all, is a change of behaviour to look at.
            diff("state", was_state, now_state, was_state != now_state && b.status == 0);
            // Frames are compared only when both runs settled, since the state difference already
            // covers the other cases. With a baseline of 40 and a tolerance of 5, frame 45 still
            // passes and 46 is worse.
            if (b.settled && r.settled)
                diff("settle_frame", std::to_string(b.settle_frame), std::to_string(r.settle_frame),
                     r.settle_frame > b.settle_frame + tol.settle_frames);
            char was[64], now[64];
            snprintf(was, sizeof was, "%u/%u x%.2f", b.final_long, b.final_short, double(b.final_gain));
            snprintf(now, sizeof now, "%u/%u x%.2f", r.final_long, r.final_short, double(r.final_gain));
            // A different exposure is neither better nor worse by itself, so it is listed but
            // never fails the scenario.
            diff("exposure", was, now, false);
            // Only a rise beyond the tolerance is worse, here and for the values below; a fall is
            // listed as a change.
            diff("banding", fmt("%.4f", double(b.banding)), fmt("%.4f", double(r.banding)),
                 r.banding > b.banding + tol.banding);
            diff("changes", std::to_string(b.changes), std::to_string(r.changes), r.changes > b.changes + tol.changes);
            // The texts are percentages but the tolerance is a fraction, like the fields. With a
            // tolerance of 0.01, going from 0.02 to 0.035 passes the limit of 0.03 and is listed
            // as worse, "2.0%" to "3.5%".
            diff("clip_long", fmt("%.1f%%", double(b.clip_long) * 100.0), fmt("%.1f%%", double(r.clip_long) * 100.0),
                 r.clip_long > b.clip_long + tol.clip);
            diff("clip_short", fmt("%.1f%%", double(b.clip_short) * 100.0), fmt("%.1f%%", double(r.clip_short) * 100.0),
                 r.clip_short > b.clip_short + tol.clip);
        }
        out.push_back(c);
    }
    // These have no row to compare, so they get no differences and are not marked worse here. The
    // reports recognise them by in_sweep and add a "missing" line.
    for (const auto &gone : before) {
        sweep_comparison c;
        c.name = gone.first;
        c.in_baseline = true;
        out.push_back(c);
    }
    return out;
}

bool sweep_markdown_write(const std::string &path, const std::vector<sweep_row> &rows,
                          const std::vector<sweep_comparison> &comparisons, std::string *error) {
    std::ostringstream md;
    md << "# Sweep of " << rows.size() << " scenarios\n\n";
    md << "| scenario | result";
    for (const char *t : cell_titles) md << " | " << t;
    // The separator needs as many columns as the heading: two written here and one more for each
    // title.
    md << " |\n|---|---";
    for (size_t i = 0; i < sizeof cell_titles / sizeof cell_titles[0]; ++i) md << "|---";
    md << "|\n";
    for (const sweep_row &r : rows) {
        const sweep_comparison *c = comparison_of(comparisons, r.name);
        const std::string v = verdict(r, c);
        md << "| " << md_escape(r.name) << " | " << (v == "worse" || v == "failed" ? "**" + v + "**" : v);
        for (const cell &x : cells_of(r)) {
            const sweep_difference *d = difference_of(c, x.field);
            md << " | " << md_escape(x.text);
            // A worse value is set in bold as "(worse; was 0.0100)", another change as "(was
            // 0.0100)". The closing asterisks must follow the same condition as the opening ones.
            if (d != nullptr)
                md << (d->worse ? " **(worse; was " : " (was ") << md_escape(d->before) << ")"
                   << (d->worse ? "**" : "");
        }
        md << " |\n";
    }
    // The eight bars close the message cell and seven empty ones, which fills the row up to the
    // number of cell_titles.
    for (const sweep_comparison &c : comparisons)
        if (!c.in_sweep) md << "| " << md_escape(c.name) << " | missing: in the baseline only |||||||| \n";
    // Error texts come after the last table row, because a paragraph between rows would end the
    // table. The leading line break makes the blank line that sets each one apart.
    for (const sweep_row &r : rows)
        if (r.status != 0) md << "\n" << md_escape(r.name) << ": " << md_escape(r.error) << "\n";
    return write_text(path, md.str(), error);
}

bool sweep_html_write(const std::string &path, const std::vector<sweep_row> &rows,
                      const std::vector<sweep_comparison> &comparisons, const std::string &baseline_dir,
                      std::string *error) {
    // Counted in a pass of its own because the totals stand above the table.
    size_t worse = 0, failed = 0;
    for (const sweep_row &r : rows) {
        const std::string v = verdict(r, comparison_of(comparisons, r.name));
        worse += v == "worse";
        failed += v == "failed";
    }
    // Keeps the trailing slash: "out/index.html" gives "out/", and a bare file name gives an empty
    // string, the current directory. It is used to open files from here; links in the page are
    // relative to the page and leave it out.
    const std::string folder = path.rfind('/') == std::string::npos ? "" : path.substr(0, path.rfind('/') + 1);
    std::ostringstream h;
    h << "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n<title>pelkorii-sim sweep</title>\n"
         "<style>\n"
         "body{font:14px/1.4 sans-serif;margin:1.5em;color:#222;background:#fafafa}\n"
         "table{border-collapse:collapse;margin:.5em 0}td,th{border:1px solid #ccc;padding:2px 6px;text-align:left}\n"
         "th{background:#eee}.worse,.failed{background:#f8d0d0}.changed{background:#fff3c0}.new{background:#d8ecff}\n"
         "td.diff{background:#fff3c0}td.diff.bad{background:#f3a6a6;font-weight:bold}\n"
         "section{background:#fff;border:1px solid #ddd;margin:1em 0;padding:.5em 1em}\n"
         ".strip{display:flex;gap:4px;overflow-x:auto}.strip figure{margin:0;font-size:11px}\n"
         ".strip img{display:block;height:90px}.plot{width:640px;max-width:100%}\n"
         "pre{background:#f4f4f4;padding:.5em;overflow-x:auto}\n"
         "</style></head><body>\n";
    h << "<h1>pelkorii-sim sweep: " << rows.size() << " scenarios</h1>\n<p id=\"totals\">";
    // Without a baseline nothing can be worse, so that count is left out and the failures stand
    // alone.
    if (!baseline_dir.empty())
        h << "Against the baseline <code>" << html_escape(baseline_dir) << "</code>: " << worse << " worse, ";
    h << failed << " failed.</p>\n";
    h << "<table id=\"overview\"><tr><th>scenario</th><th>result</th>";
    for (const char *t : cell_titles) h << "<th>" << t << "</th>";
    h << "</tr>\n";
    for (const sweep_row &r : rows) {
        const sweep_comparison *c = comparison_of(comparisons, r.name);
        const std::string v = verdict(r, c);
        // The verdict is used unescaped as the class because it is one of the fixed words of
        // verdict. The link leads to the section further down whose id is the same escaped name.
        h << "<tr class=\"" << v << "\"><td><a href=\"#" << html_escape(r.name) << "\">" << html_escape(r.name)
          << "</a></td><td>" << v << "</td>";
        for (const cell &x : cells_of(r)) {
            const sweep_difference *d = difference_of(c, x.field);
            if (d == nullptr) {
                h << "<td>" << html_escape(x.text) << "</td>";
                continue;
            }
            // The earlier value is given both as a tooltip and in the cell. The class "bad" adds
            // the stronger colour for a value that got worse.
            h << "<td class=\"diff" << (d->worse ? " bad" : "") << "\" title=\"was " << html_escape(d->before) << "\">"
              << html_escape(x.text) << " <small>(was " << html_escape(d->before) << ")</small></td>";
        }
        h << "</tr>\n";
    }
    // The message spans eight columns, the result and the seven cells. These scenarios get no
    // section below, so their names are not links.
    for (const sweep_comparison &c : comparisons)
        if (!c.in_sweep)
            h << "<tr class=\"changed\"><td>" << html_escape(c.name) << "</td><td colspan=\"8\">missing: in the "
              << "baseline only</td></tr>\n";
    h << "</table>\n";
    for (const sweep_row &r : rows) {
        const std::string n = html_escape(r.name);
        h << "<section class=\"scenario\" id=\"" << n << "\"><h2>" << n << "</h2>\n<p>" << html_escape(r.description)
          << " <small>(" << html_escape(r.file) << ", " << r.frames << " frames, " << fmt("%.1f", r.seconds)
          << " s)</small></p>\n";
        // The scenario as it was run: its copy in the report, which later edits of the file leave alone.
        std::ifstream scenario(folder + r.name + "/scenario.toml");
        std::ostringstream text;
        // If the copy cannot be opened, nothing is inserted and the text stays empty, so the block
        // is left out without failing the report.
        text << scenario.rdbuf();
        if (!text.str().empty())
            h << "<details><summary>scenario file</summary><pre>" << html_escape(text.str()) << "</pre></details>\n";
        // A failed run shows its error and log in place of measurements and images. This branch
        // closes the section itself, since continue skips the closing tag below.
        if (r.status != 0) {
            h << "<p class=\"failed\">The run failed: " << html_escape(r.error) << " (<a href=\"" << n
              << "/log.txt\">its log</a>)</p></section>\n";
            continue;
        }
        h << "<p>Settled: "
          << (r.settled ? html_escape(r.state) + " from frame " + std::to_string(r.settle_frame) : std::string("no"))
          << "; final exposure " << r.final_long << "/" << r.final_short << " lines, gain "
          << fmt("%.3f", double(r.final_gain)) << "; banding " << fmt("%.4f", double(r.banding)) << ", " << r.changes
          << " exposure change(s) after settling; clipped " << fmt("%.1f", double(r.clip_long) * 100.0) << "% (long), "
          << fmt("%.1f", double(r.clip_short) * 100.0) << "% (short).</p>\n";
        h << "<div class=\"strip\">";
        // Thumbnail names are worked out from the count and the interval, not read from the
        // directory. With an interval of 10, k = 3 gives "frame-00030-merged.png". The pattern
        // must match the files under the scenario's frames directory, or the images will be
        // broken.
        for (uint32_t k = 0; k < r.thumbnails; ++k) {
            char name[64];
            snprintf(name, sizeof name, "frame-%05u-merged.png", k * r.thumbnail_every);
            h << "<figure><a href=\"" << n << "/frames/" << name << "\"><img src=\"" << n << "/frames/" << name
              << "\" alt=\"frame " << k * r.thumbnail_every << "\"></a><figcaption>" << k * r.thumbnail_every
              << "</figcaption></figure>";
        }
        h << "</div>\n<a href=\"" << n << "/plot.png\"><img class=\"plot\" src=\"" << n << "/plot.png\" alt=\"plot of "
          << n << "\"></a>\n</section>\n";
    }
    // A check the page runs on itself: a browser test reads it from the body's data-status.
    h << "<script>\n"
         "var pageErrors = [];\n"
         "window.addEventListener('error', function (e) { pageErrors.push(String(e.message)); });\n"
         "window.addEventListener('load', function () {\n"
         "  var broken = [];\n"
         "  for (var i = 0; i < document.images.length; ++i) {\n"
         "    var img = document.images[i];\n"
         "    if (!img.complete || img.naturalWidth === 0) broken.push(img.getAttribute('src'));\n"
         "  }\n"
         "  var n = document.querySelectorAll('section.scenario').length;\n"
         "  document.body.setAttribute('data-status', broken.length || pageErrors.length ?\n"
         "    'broken: ' + broken.concat(pageErrors).join(' ') : 'ok ' + n + ' scenarios ' +\n"
         "    document.images.length + ' images');\n"
         "});\n"
         "</script>\n</body></html>\n";
    // The page is complete in memory by now and goes out in one call, so the errors reported are
    // those of write_text. A missing image does not fail this function; the script in the page
    // finds it on loading.
    return write_text(path, h.str(), error);
}
