// Writing the HTML report: the tables are written here, so that the page reads and prints even
// without scripts; the charts are drawn in the browser by the inlined Chart.js from the same
// figures, embedded as the JSON that `stats --format json` prints.
#include "tools/zelvo-service/report.h"

#include <cstdio>
#include <sstream>
#include <string>

#include "tools/zelvo-service/listing.h"

// Turns one finished Stats into a page, written straight through in reading order: style, totals,
// one section for each figure, the records that were not well formed, then the scripts. Values
// taken from the figures go through html() into markup, and through embedded_json() into the data
// the charts read. A chart finds its place only by canvas id, which write_report_html and
// CHARTS_SCRIPT each spell out, so the two must change together. The scripts stand last because
// the drawing code runs as soon as the browser reaches it, and needs the canvases, the data and
// Chart by then.
extern const char CHART_JS_SOURCE[];

namespace zelvo::service {
namespace {

// The class names here are the ones the functions below write into the page. For print, the table
// box loses its height limit and scrolling, since rows scrolled out of sight would be missing on
// paper.
const char STYLE[] = R"css(
:root { --ink: #1d2330; --muted: #5b6473; --line: #d8dce3; --accent: #2f6db5; }
* { box-sizing: border-box; }
body { margin: 0; padding: 1rem; font: 15px/1.45 system-ui, "DejaVu Sans", sans-serif; color: var(--ink);
       background: #f5f6f8; }
header, section { max-width: 72rem; margin: 0 auto 1rem; background: #fff; border: 1px solid var(--line);
                  border-radius: 6px; padding: 0.75rem 1rem; }
h1 { font-size: 1.4rem; margin: 0 0 0.25rem; }
h2 { font-size: 1.1rem; margin: 0 0 0.5rem; }
header p { margin: 0.15rem 0; color: var(--muted); }
header p.totals { color: var(--ink); font-weight: 600; }
.figure { display: grid; grid-template-columns: minmax(0, 3fr) minmax(0, 2fr); gap: 1rem; align-items: start; }
.figure h2, .figure .note { grid-column: 1 / -1; }
.note { margin: -0.25rem 0 0; color: var(--muted); font-size: 0.9rem; }
.chart { position: relative; width: 100%; }
.table-box { max-height: 26rem; overflow: auto; }
table { border-collapse: collapse; width: 100%; font-size: 0.92rem; }
th, td { text-align: left; padding: 0.2rem 0.5rem; border-bottom: 1px solid var(--line); overflow-wrap: anywhere; }
th { color: var(--muted); font-weight: 600; position: sticky; top: 0; background: #fff; }
td.n, th.n { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; }
tr.not-sent td { color: var(--muted); font-style: italic; }
@media (max-width: 700px) {
  body { padding: 0.5rem; font-size: 14px; }
  header, section { padding: 0.5rem 0.6rem; }
  .figure { grid-template-columns: minmax(0, 1fr); }
}
@media print {
  body { background: #fff; padding: 0; font-size: 10pt; }
  header, section { border: none; padding: 0; margin: 0 0 0.8rem; max-width: none; break-inside: avoid; }
  .table-box { max-height: none; overflow: visible; }
  th { position: static; }
}
)css";

// Draws each chart from the embedded figures. Animations are off, so a chart is complete as
// soon as its constructor returns (and a printed page shows it whole).
const char CHARTS_SCRIPT[] = R"js(
(function () {
  "use strict";
  var stats = JSON.parse(document.getElementById("zelvo-stats").textContent);
  Chart.defaults.animation = false;
  Chart.defaults.font.family = 'system-ui, "DejaVu Sans", sans-serif';
  Chart.defaults.color = "#1d2330";
  var NOT_SENT = "not sent", MAX_BARS = 15;

  function colour(label) {
    if (label === NOT_SENT) return "#a3aab5";
    if (label.indexOf("unrecognised code") === 0) return "#c0392b";
    return "#2f6db5";
  }
  function shortLabel(text) { return text.length > 26 ? text.slice(0, 25) + "\u2026" : text; }

  function draw(id, labels, counts, horizontal) {
    var canvas = document.getElementById(id);
    var box = canvas.parentNode;
    box.style.height = (horizontal ? Math.max(110, 26 * labels.length + 46) : 260) + "px";
    var category = { ticks: { autoSkip: !horizontal, callback: function (value) {
      return shortLabel(String(this.getLabelForValue(value))); } }, grid: { display: false } };
    var amount = { beginAtZero: true, ticks: { precision: 0 } };
    new Chart(canvas, {
      type: "bar",
      data: { labels: labels, datasets: [{ label: "Registrations", data: counts,
              backgroundColor: labels.map(colour), maxBarThickness: 36 }] },
      options: { indexAxis: horizontal ? "y" : "x", responsive: true, maintainAspectRatio: false,
                 plugins: { legend: { display: false } },
                 scales: horizontal ? { x: amount, y: category } : { x: category, y: amount } }
    });
  }

  draw("chart-over-time", stats.over_time.map(function (p) { return p.period; }),
       stats.over_time.map(function (p) { return p.count; }), false);
  draw("chart-products", stats.products.map(function (v) { return v.product; }),
       stats.products.map(function (v) { return v.count; }), true);
  stats.answers.forEach(function (answer, i) {
    var shown = answer.values.filter(function (v, at) { return at < MAX_BARS || v.value === NOT_SENT; });
    draw("chart-answer-" + i, shown.map(function (v) { return v.value; }),
         shown.map(function (v) { return v.count; }), true);
  });
})();
)js";

// Decides only whether the note is written; the script does the cutting. A list of exactly 15
// values gets no note, because the script's test at < 15 keeps them all.
constexpr size_t max_bars = 15;   // as MAX_BARS above: longer lists are charted in part

// Makes text fit for element content and for quoted attribute values. Working byte by byte is
// sound for UTF-8, as the bytes of a multi-byte character are all above 0x7F and match none of the
// cases.
std::string html(const std::string &utf8)
{
    // Done before the escaping, so that it sees the text itself and not the entities added below.
    const std::string visible = for_terminal(utf8);
    std::string out;
    for (char c : visible) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// Takes a fraction, not a percentage: 0.125 gives 12.50%. Each share is rounded by itself, so a
// column need not add up to 100: three equal values show 33.33% each, 99.99% together.
std::string percent(double share)
{
    char text[16];
    std::snprintf(text, sizeof text, "%.2f%%", share * 100.0);
    return text;
}

// The id goes in unescaped, so it must be plain text such as the fixed names and index used below.
// The canvas needs a div of its own: the script sets the chart's height on the canvas's parent.
void chart_box(std::ostream &out, const std::string &id, const std::string &description)
{
    out << "<div class=\"chart\"><canvas id=\"" << id << "\" role=\"img\" aria-label=\"" << html(description)
        << "\"></canvas></div>\n";
}

// Writes the rows in the order given, and all of them even where the chart is cut short. The
// heading is not escaped, so pass only fixed text; an empty list leaves a table with just its
// headings.
void value_table(std::ostream &out, const char *head, const std::vector<ValueCount> &values)
{
    out << "<div class=\"table-box\"><table><thead><tr><th>" << head
        << "</th><th class=\"n\">Count</th><th class=\"n\">Share</th></tr></thead><tbody>\n";
    // NOT_SENT must be the same text as the script's own constant, or the muted row here and the
    // grey bar in the chart would no longer mark the same value.
    for (const auto &v : values)
        out << "<tr" << (v.value == NOT_SENT ? " class=\"not-sent\"" : "") << "><td>" << html(v.value)
            << "</td><td class=\"n\">" << v.count << "</td><td class=\"n\">" << percent(v.share) << "</td></tr>\n";
    out << "</tbody></table></div>\n";
}

// The figures as JSON inside a script element: every '<' (only ever inside a string) escaped, so
// no text of a caller can end the element.
std::string embedded_json(const Stats &stats)
{
    std::ostringstream json;
    // CHARTS_SCRIPT reads over_time, products and answers by name from this output, so renaming a
    // key there breaks the charts.
    print_stats_json(stats, json);
    std::string out;
    for (char c : json.str())
        out += c == '<' ? std::string("\\u003c") : std::string(1, c);
    return out;
}

}  // namespace

// Reports no failure of its own; a caller that must know whether the page was written has to check
// the stream afterwards.
void write_report_html(const Stats &stats, std::ostream &out)
{
    const std::string by = period_name(stats.by);
    out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        << "<title>Zelvo registrations</title>\n<style>" << STYLE << "</style>\n</head>\n<body>\n";

    // An empty filter field means no limit, hence "the first" and "any". The count of records not
    // well formed is the length of the list shown at the end, so the two agree.
    out << "<header>\n<h1>Zelvo registrations</h1>\n"
        << "<p class=\"filters\">Received since " << html(stats.filter.since.empty() ? "the first" : stats.filter.since)
        << " &middot; product " << html(stats.filter.product.empty() ? "any" : stats.filter.product) << " &middot; by "
        << by << "</p>\n<p class=\"made\">Report made " << html(stats.generated_at) << "</p>\n"
        << "<p class=\"totals\"><span id=\"registrations\">" << stats.registrations << "</span> registrations: "
        << "<span id=\"well-formed\">" << stats.well_formed << "</span> well formed, <span id=\"not-well-formed\">"
        << stats.not_well_formed.size() << "</span> not well formed; hardware summary not sent by <span id=\"declined\">"
        << stats.declined << "</span></p>\n</header>\n";

    out << "<section class=\"figure\" id=\"over-time\">\n<h2>Registrations by " << by << "</h2>\n";
    chart_box(out, "chart-over-time", "Registrations by " + by);
    // Any period name other than day or week is headed Month, so a new period needs a case here.
    out << "<div class=\"table-box\"><table><thead><tr><th>" << (by == "day" ? "Day" : by == "week" ? "Week" : "Month")
        << "</th><th class=\"n\">Count</th></tr></thead><tbody>\n";
    for (const auto &p : stats.over_time)
        out << "<tr><td>" << html(p.period) << "</td><td class=\"n\">" << p.count << "</td></tr>\n";
    out << "</tbody></table></div>\n</section>\n";

    out << "<section class=\"figure\" id=\"products\">\n<h2>Registrations by product</h2>\n";
    chart_box(out, "chart-products", "Registrations by product");
    value_table(out, "Product", stats.products);
    out << "</section>\n";

    // The index ties a section to its chart: the third answer gets chart-answer-2, and the script
    // counts through the embedded answers the same way. A missing canvas would raise an error in
    // the script and leave the later charts undrawn.
    for (size_t i = 0; i < stats.answers.size(); ++i) {
        const Question &q = stats.answers[i];
        out << "<section class=\"figure answer\" id=\"answer-" << i << "\" data-question=\"" << html(q.name)
            << "\">\n<h2>" << html(q.name) << "</h2>\n";
        // The script takes the first values as listed, so "most frequent" relies on the list being
        // sorted by falling count.
        if (q.values.size() > max_bars)
            out << "<p class=\"note\">The chart shows the " << max_bars << " most frequent of " << q.values.size()
                << " values; the table lists them all.</p>\n";
        chart_box(out, "chart-answer-" + std::to_string(i), q.name + " of " + std::to_string(stats.well_formed) +
                                                                 " well-formed registrations");
        value_table(out, "Value", q.values);
        out << "</section>\n";
    }

    out << "<section id=\"not-well-formed-records\">\n<h2>Not well formed: " << stats.not_well_formed.size()
        << "</h2>\n";
    // This sentence also appears when there are no registrations at all, as the list is empty then
    // too.
    if (stats.not_well_formed.empty()) {
        out << "<p>Every registration is a well-formed transfer record.</p>\n";
    } else {
        // The 42 is fixed text; a change to the record format has to be carried over by hand.
        out << "<p class=\"note\">Stored as received, but not a line of 42 fields; not counted in the answers "
               "above.</p>\n<div class=\"table-box\"><table><thead><tr><th class=\"n\">Number</th><th>Received</th>"
               "<th>Identity</th><th class=\"n\">Bytes</th></tr></thead><tbody>\n";
        for (const auto &m : stats.not_well_formed)
            out << "<tr><td class=\"n\">" << m.id << "</td><td>" << html(m.received_at) << "</td><td>"
                << html(m.identity) << "</td><td class=\"n\">" << m.bytes << "</td></tr>\n";
        out << "</tbody></table></div>\n";
    }
    out << "</section>\n";

    // The JSON type keeps the browser from running the data, which stays as text for the script to
    // parse. The two script sources go in unescaped, so neither may contain a closing script tag.
    out << "<script type=\"application/json\" id=\"zelvo-stats\">" << embedded_json(stats) << "</script>\n"
        << "<script>" << CHART_JS_SOURCE << "</script>\n<script>" << CHARTS_SCRIPT << "</script>\n"
        << "</body>\n</html>\n";
}

}  // namespace zelvo::service
