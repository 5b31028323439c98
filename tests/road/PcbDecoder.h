#pragma once
// A reader of machining files written for this test alone, from the file format, so that the
// test does not take the program's own reader on trust: records back to back, one type byte
// each, little-endian numbers, positions modal.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace road {

struct PcbMove {
    int type = 0;             // 0 rapid, 1 feed
    double x = 0, y = 0, z = 0;  // the target, every axis (modal)
    double feed = 0;          // mm/min in effect
    double fromX = 0, fromY = 0, fromZ = 0;
    int tool = 0;             // the number of the last tool change before it (0: none yet)
};

struct PcbTool {
    int number = 0;
    int shape = 0;
    double diameter = 0;
    std::string name;
};

struct PcbProgram {
    std::vector<PcbMove> moves;
    std::vector<PcbTool> tools;
    std::vector<double> feeds;  // every feed record, mm/min
    std::vector<int> toolChanges;  // the tool numbers of the tool-change records, in order
    double stockX = 0, stockY = 0, stockZ = 0;
    std::string material, text;
    bool ended = false;
    std::string error;  // empty when the whole file decoded
};

inline PcbProgram DecodePcb(const std::vector<std::uint8_t>& b)
{
    PcbProgram p;
    size_t at = 0;
    auto need = [&](size_t n) { return at + n <= b.size(); };
    auto u8 = [&] { return b[at++]; };
    auto u16 = [&] {
        const unsigned v = b[at] | (b[at + 1] << 8);
        at += 2;
        return v;
    };
    auto f32 = [&] {
        std::uint32_t bits = std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
                             std::uint32_t(b[at + 3]) << 24;
        at += 4;
        float f;
        std::memcpy(&f, &bits, 4);
        return double(f);
    };
    double x = 0, y = 0, z = 0, feed = 0;
    int tool = 0;
    // A point record: mask byte(s), then one value per set bit in the order X Y Z A B C R U V W I J K T.
    auto point = [&](double* out) -> bool {
        if (!need(1))
            return false;
        const unsigned m1 = u8();
        unsigned m2 = 0;
        if (m1 & 0x80) {
            if (!need(1))
                return false;
            m2 = u8();
            if (m2 & 0x80)
                return false;
        }
        const unsigned bits1[] = {0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};
        const unsigned bits2[] = {0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};
        for (int i = 0; i < 14; ++i) {
            const bool set = i < 7 ? (m1 & bits1[i]) != 0 : (m2 & bits2[i - 7]) != 0;
            out[i + 1] = set ? 1 : 0;
            if (set) {
                if (!need(4))
                    return false;
                out[i + 15] = f32();
            }
        }
        return true;
    };
    while (at < b.size()) {
        const unsigned type = u8();
        double pt[29] = {};
        switch (type) {
        case 0:
        case 1:
            if (!point(pt)) {
                p.error = "truncated move";
                return p;
            }
            {
                PcbMove mv;
                mv.type = int(type);
                mv.fromX = x, mv.fromY = y, mv.fromZ = z;
                if (pt[1]) x = pt[15];
                if (pt[2]) y = pt[16];
                if (pt[3]) z = pt[17];
                mv.x = x, mv.y = y, mv.z = z, mv.feed = feed;
                mv.tool = tool;
                p.moves.push_back(mv);
            }
            break;
        case 4: {
            if (!need(1) || !need(1 + b[at])) {
                p.error = "truncated text";
                return p;
            }
            const unsigned n = u8();
            p.text.assign(reinterpret_cast<const char*>(&b[at]), n);
            at += n;
            break;
        }
        case 5:
            if (!need(4)) {
                p.error = "truncated feed";
                return p;
            }
            feed = f32();
            p.feeds.push_back(feed);
            break;
        case 6:
        case 7:
            if (!need(2)) {
                p.error = "truncated word";
                return p;
            }
            if (type == 7) {
                tool = int(u16());
                p.toolChanges.push_back(tool);
            } else {
                u16();
            }
            break;
        case 8:
            p.ended = true;
            return p;
        case 14:
        case 15:
            break;
        case 100: {
            if (!need(1) || !need(1 + size_t(b[at])) || b[at] < 21) {
                p.error = "bad tool record";
                return p;
            }
            const unsigned len = u8();
            const size_t end = at + len;
            PcbTool t;
            t.number = u8();
            at += 3;  // colour
            t.shape = u8();
            t.diameter = f32();
            f32();
            f32();
            f32();
            t.name.assign(reinterpret_cast<const char*>(&b[at]), end - at);
            at = end;
            p.tools.push_back(t);
            break;
        }
        case 101: {
            if (!need(1) || !need(1 + size_t(b[at])) || b[at] < 27) {
                p.error = "bad stock record";
                return p;
            }
            const unsigned len = u8();
            const size_t end = at + len;
            at += 3;  // colour
            p.stockX = f32();
            p.stockY = f32();
            p.stockZ = f32();
            f32();
            f32();
            f32();
            p.material.assign(reinterpret_cast<const char*>(&b[at]), end - at);
            at = end;
            break;
        }
        default:
            // The editor writes no other record; anything else is a fault of the writer.
            p.error = "unexpected record type " + std::to_string(type) + " at byte " + std::to_string(at - 1);
            return p;
        }
    }
    p.error = "no end record";
    return p;
}

}  // namespace road
