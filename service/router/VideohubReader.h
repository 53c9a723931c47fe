// The router protocol's text as one connection sends it, cut into blocks: a header line, item
// lines, and an empty line. Bytes come in pieces of any size; lines end with LF, CR LF or a bare
// CR. No I/O: the face feeds what it read and answers the blocks it gets back.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace service::videohub {

// A longer line is cut there and the rest of it dropped; a block of more lines keeps only the
// first ones. Either way the block is answered NAK, and a connection holds at most about
// kMaxLineBytes * kMaxBlockLines bytes however much it sends.
inline constexpr std::size_t kMaxLineBytes = 1024;
// The header and the items, not the empty line that ends the block.
inline constexpr std::size_t kMaxBlockLines = 64;

struct Block {
    std::string header;              // the first line, as sent ("VIDEO OUTPUT ROUTING:")
    std::vector<std::string> items;  // the lines after it
    // A line over kMaxLineBytes or more than kMaxBlockLines lines: what is kept is incomplete.
    bool overLimit = false;
};

class BlockReader {
public:
    // The blocks that these bytes complete, in the order they were sent. Empty lines outside a
    // block are nothing. Once the connection's first line looks like an HTTP request, nothing
    // more is read and no block is ever returned.
    std::vector<Block> Feed(std::string_view bytes);

    // The first line that is not empty looked like an HTTP request line: drop the client.
    bool HttpRequest() const { return m_httpRequest; }
    // What is held for lines and blocks not yet complete.
    std::size_t BufferedBytes() const;

private:
    void EndLine(std::vector<Block>& done);

    std::string m_line;
    bool m_lineCut = false;   // the current line is over the limit: its rest is dropped
    bool m_afterCr = false;   // the last byte was a CR: an LF right after it ends nothing
    bool m_firstLine = true;  // no line but empty ones yet
    bool m_httpRequest = false;
    bool m_inBlock = false;
    Block m_block;
};

}  // namespace service::videohub
