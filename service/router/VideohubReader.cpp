/*
 * Cuts a byte stream into blocks. Feed gathers characters into a line, and EndLine files each
 * finished line as header or item, or hands the block out at an empty line. What is unfinished
 * stays in the members, so a piece may end anywhere.
 */
#include "service/router/VideohubReader.h"

#include "service/tcp/HttpSniffer.h"

namespace service::videohub {

std::vector<Block> BlockReader::Feed(std::string_view bytes) {
    std::vector<Block> done;
    for (const char c : bytes) {
        if (m_httpRequest)
            return {};
        // The flag outlives the call: a CR LF split over two reads still ends one line, where a
        // second, empty one would close the block early.
        if (c == '\n' && m_afterCr) {
            m_afterCr = false;
            continue;
        }
        m_afterCr = c == '\r';
        if (c == '\r' || c == '\n') {
            EndLine(done);
            continue;
        }
        if (m_line.size() < kMaxLineBytes)
            m_line += c;
        else
            m_lineCut = true;
    }
    return m_httpRequest ? std::vector<Block>{} : done;
}

void BlockReader::EndLine(std::vector<Block>& done) {
    const bool empty = m_line.empty() && !m_lineCut;
    if (m_firstLine && !empty) {
        m_firstLine = false;
        m_httpRequest = LooksLikeHttpRequest(m_line);
    }
    if (empty) {
        if (m_inBlock) {
            done.push_back(std::move(m_block));
            m_block = {};
            m_inBlock = false;
        }
        return;
    }
    if (m_lineCut)
        m_block.overLimit = true;
    if (!m_inBlock) {
        m_inBlock = true;
        m_block.header = std::move(m_line);
    } else if (m_block.items.size() + 1 < kMaxBlockLines) {
        // The header counts too, so with a limit of 64 at most 63 items are kept.
        m_block.items.push_back(std::move(m_line));
    } else {
        m_block.overLimit = true;
    }
    // A moved-from string has no promised content, so it is emptied for the next line.
    m_line.clear();
    m_lineCut = false;
}

std::size_t BlockReader::BufferedBytes() const {
    std::size_t bytes = m_line.size() + m_block.header.size();
    for (const std::string& item : m_block.items)
        bytes += item.size();
    return bytes;
}

}  // namespace service::videohub
