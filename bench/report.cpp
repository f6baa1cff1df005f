/*
 * Lays out the result tree that the benchmark sections filled as Markdown tables on one stream.
 * "machine" is required and gives the opening line; the other sections are printed only if
 * present, in a fixed order that need not be the order they ran in. Values are read with at(), so
 * a key missing from a present section throws, after the text before it has already gone to the
 * stream. Apart from unit changes and rounding nothing is computed here: ratios arrive ready made.
 */
#include "report.h"

#include <cstdio>
#include <string>

namespace bench {
namespace {

using json = nlohmann::json;

// The precision is passed through the "*" of the format, so one function serves each column:
// 2.34567 with 3 digits gives "2.346". Text past 63 characters would be cut by snprintf, not
// overrun the buffer.
std::string fixed(double value, int digits) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return text;
}

// Reading as double accepts a JSON integer as well as a fraction: 1572864 bytes gives "1.5".
std::string mib(const json& bytes) { return fixed(bytes.get<double>() / 1048576.0, 1); }
// Three digits resolve a millisecond; tables whose times are shorter than that multiply by 1000
// and call fixed themselves.
std::string secs(const json& value) { return fixed(value.get<double>(), 3); }
std::string times(const json& value) { return fixed(value.get<double>(), 2); }

}  // namespace

void printTables(const json& r, std::ostream& out) {
    const json& m = r.at("machine");
    out << "Host `" << m.at("host").get<std::string>() << "`, " << m.at("label").get<std::string>()
        << "; " << m.at("date").get<std::string>() << ", " << m.at("cores").get<int>()
        << " cores, load " << m.at("load_before").get<std::string>() << " before, "
        << m.at("load_after").get<std::string>() << " after; medians of " << m.at("runs").get<int>()
        << " runs (chunked: " << m.at("chunked_runs").get<int>() << ").\n\n";

    if (r.contains("single")) {
        // Header, alignment line and rows have to keep the same 13 columns in the same order, as
        // nothing but position ties a figure to its heading. "---:" aligns a column right.
        out << "| document | request | frame MiB | host wall s | host CPU s | floor (a) s | floor "
               "(a) CPU s | floor (b) s | wall / (a) | CPU / (a) CPU | wall / (b) | peak MiB | "
               "peak / frame |\n"
               "|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
        for (const json& row : r.at("single").at("rows")) {
            out << "| " << mib(row.at("document_bytes")) << " MiB"
                << (row.at("largest").get<bool>() ? " (largest)" : "") << " | "
                << row.at("request").get<std::string>() << " | " << mib(row.at("frame_bytes"))
                << " | " << secs(row.at("host_wall_s")) << " | " << secs(row.at("host_cpu_s"))
                << " | " << secs(row.at("floor_a_s")) << " | " << secs(row.at("floor_a_cpu_s"))
                << " | " << secs(row.at("floor_b_s")) << " | " << times(row.at("wall_over_a"))
                << " | " << times(row.at("cpu_over_a_cpu")) << " | " << times(row.at("wall_over_b"))
                << " | " << mib(row.at("peak_bytes")) << " | " << times(row.at("peak_over_frame"))
                << " |\n";
        }
        // The leading newline ends the table above, since Markdown would otherwise take this text
        // for another row. The heading and header are printed even when chunked_replies is empty,
        // but the key itself must be there.
        out << "\nReplies fetched through \"get-chunk\":\n\n"
               "| request | document MiB | reply data MiB | get-chunk rounds s | moved once s | "
               "rounds / once | session files MiB written | written / reply |\n"
               "|---|---:|---:|---:|---:|---:|---:|---:|\n";
        for (const json& row : r.at("single").at("chunked_replies")) {
            out << "| " << row.at("request").get<std::string>() << " | "
                << mib(row.at("document_bytes")) << " | " << mib(row.at("reply_data_bytes"))
                << " | " << secs(row.at("rounds_s")) << " | " << secs(row.at("move_once_s"))
                << " | " << times(row.at("rounds_over_once")) << " | "
                << mib(row.at("session_bytes_written")) << " | "
                << times(row.at("written_over_reply")) << " |\n";
        }
        out << "\n";
        // This table is optional within "single", unlike the two before it, which are required
        // once "single" exists.
        if (r.at("single").contains("chunk_from_file")) {
            const json& c = r.at("single").at("chunk_from_file");
            // Seconds are shown as milliseconds with two digits, so 0.00123 s appears as 1.23
            // where secs would give 0.001.
            out << "| one \"get-chunk\" of the echoed document | chunks | from memory ms | from "
                   "the session file, fresh host ms | file / memory |\n"
                   "|---:|---:|---:|---:|---:|\n"
                << "| " << mib(c.at("document_bytes")) << " MiB | "
                << c.at("total_chunks").get<int>() << " | "
                << fixed(c.at("from_memory_s").get<double>() * 1000, 2) << " | "
                << fixed(c.at("from_file_s").get<double>() * 1000, 2) << " | "
                << times(c.at("file_over_memory")) << " |\n\n";
        }
    }
    if (r.contains("chunked")) {
        const json& c = r.at("chunked");
        // A table of one row, with header, alignment line and figures in a single chain. The "vs
        // one message" cell falls back to "-" because over_one_message is set only when a
        // largest-size "hash" row was measured too; the dash keeps the 12 columns in step.
        out << "| chunked \"hash\" | messages | host wall s | host CPU s | floor (a) s | floor "
               "(a) CPU s | wall / (a) | CPU / (a) CPU | host MiB/s | vs one message | peak MiB | "
               "peak / document |\n"
               "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n"
            << "| " << mib(c.at("document_bytes")) << " MiB | " << c.at("messages").get<int>()
            << " | " << secs(c.at("host_wall_s")) << " | " << secs(c.at("host_cpu_s")) << " | "
            << secs(c.at("floor_a_s")) << " | " << secs(c.at("floor_a_cpu_s")) << " | "
            << times(c.at("wall_over_a")) << " | " << times(c.at("cpu_over_a_cpu")) << " | "
            << fixed(c.at("host_mib_per_s").get<double>(), 1) << " | "
            << (c.contains("over_one_message") ? times(c.at("over_one_message")) : "-") << " | "
            << mib(c.at("peak_bytes")) << " | " << times(c.at("peak_over_document")) << " |\n\n";
    }
    if (r.contains("held")) {
        const json& h = r.at("held");
        // The same document is set out both ways, direct and held for its digest, with the
        // digest's own share in the digest_ columns. The closing ratio is of CPU time, not of wall
        // time.
        out << "| chunked \"sign\" | messages | host wall s | host CPU s | held for its digest: "
               "wall s | CPU s | the digest adds: wall s | CPU s | CPU held / not |\n"
               "|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n"
            << "| " << mib(h.at("document_bytes")) << " MiB | " << h.at("messages").get<int>()
            << " | " << secs(h.at("host_wall_s")) << " | " << secs(h.at("host_cpu_s")) << " | "
            << secs(h.at("held_wall_s")) << " | " << secs(h.at("held_cpu_s")) << " | "
            << secs(h.at("digest_wall_s")) << " | " << secs(h.at("digest_cpu_s")) << " | "
            << times(h.at("held_over_direct_cpu")) << " |\n\n";
    }
    if (r.contains("startup")) {
        const json& s = r.at("startup");
        // The first header cell serves as the table's title, so the row beneath it starts with an
        // empty cell to keep four columns.
        out << "| start-up to the first ping reply | host ms | C echo ms | host / echo |\n"
               "|---|---:|---:|---:|\n"
            << "| | " << fixed(s.at("host_s").get<double>() * 1000, 2) << " | "
            << fixed(s.at("echo_s").get<double>() * 1000, 2) << " | "
            << times(s.at("host_over_echo")) << " |\n\n";
    }
    if (r.contains("codecs")) {
        out << "| codec | MiB | host MiB/s | OpenSSL MiB/s | host time / OpenSSL |\n"
               "|---|---:|---:|---:|---:|\n";
        // "codecs" is itself the array of rows, with no "rows" key as in "single". Rates are
        // printed without decimals, while the last column is a ratio of times, so a figure above 1
        // means the host is the slower one.
        for (const json& row : r.at("codecs")) {
            out << "| Base64 " << row.at("codec").get<std::string>() << " | "
                << mib(row.at("bytes")) << " | " << fixed(row.at("host_mib_per_s").get<double>(), 0)
                << " | " << fixed(row.at("openssl_mib_per_s").get<double>(), 0) << " | "
                << times(row.at("host_over_openssl")) << " |\n";
        }
        // The rows vary in number, so the blank line that ends the table comes after the loop; the
        // one-row tables carry theirs in the row.
        out << "\n";
    }
}

}  // namespace bench
