#pragma once
// Finding the element pairs of several contours whose boxes overlap, through monotone chains.
//
// A contour is cut into chains of consecutive elements that all run the same way in x and in y.
// Such a chain cannot cross itself, its box is the box of its ends, and the elements of two
// chains that overlap a given box form one run found by binary search. So only chains whose
// boxes overlap are compared, and inside them only the runs facing each other, in one merge.
// Along a curve made of many short elements this costs little more than one pass over them.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "editor/geometry/Contour.h"

class ContourPairFinder {
public:
    // Indexes the elements of the contours; element e of contour c gets the flat index
    // Offset(c) + e. The contours must stay alive and unchanged while the finder is used.
    // islandNeighbours: consecutive elements of the contours after the first are paired when
    // they may meet besides their shared vertex (an arc not tangent to its neighbour there);
    // without it they are never paired.
    // bounds, when given: for each contour after the first, a box that holds it (it may be
    // larger); it spares a pass over their elements.
    void Build(const std::vector<const CContour*>& contours, bool islandNeighbours = true,
               const std::vector<ContourBox>* bounds = nullptr);

    // Flat indices of the elements whose boxes overlap that of flat element i (boxes that touch
    // overlap), ascending, without i itself. Consecutive elements of one contour are left out
    // when they can meet at their shared vertex only (see Build); those of contour 0 always.
    const int32_t* CandidatesBegin(int32_t i) const { return others_.data() + first_[i]; }
    const int32_t* CandidatesEnd(int32_t i) const { return others_.data() + last_[i]; }
    // True when no element of the contour overlaps another element.
    bool HasNoCandidates(int32_t contour) const
    {
        return first_[Offset(contour)] == first_[Offset(contour + 1)];
    }

    int32_t Offset(int32_t contour) const { return offsets_[static_cast<size_t>(contour)]; }
    // The contour and the element of a flat index found among the candidates (the elements of a
    // contour left out as a convex loop apart from all others are not indexed).
    int32_t ContourOf(int32_t i) const { return contourOf_[static_cast<size_t>(i)]; }
    const CElementContour& Element(int32_t i) const
    {
        const int32_t c = ContourOf(i);
        return (*contours_[static_cast<size_t>(c)])[i - Offset(c)];
    }
    // A contour after the first, apart from all others, found to be a convex loop run
    // counter-clockwise without collapsed elements (false for the others).
    bool IsConvexLoop(int32_t contour) const { return convex_[static_cast<size_t>(contour)] != 0; }
    const ContourBox& ContourBoxOf(int32_t contour) const
    {
        return contourBoxes_[static_cast<size_t>(contour)];
    }

private:
    struct Chain {
        int32_t begin;  // flat index range
        int32_t end;
        bool xUp;       // x grows with the flat index
        bool yUp;
        ContourBox box;
    };
    // Appends the chains of one contour to out; returns the contour's box.
    ContourBox BuildChains(int32_t contour, std::vector<Chain>& out) const;
    // Writes the box, contour and shape of each element of the contour.
    void IndexElements(int32_t contour);
    // Follows a contour element by element to tell whether it is a convex loop run
    // counter-clockwise, whose elements cannot cross each other.
    struct ConvexWalk {
        bool ok = true;
        int count = 0;
        int winding = 0;
        CPoint2D firstDir;
        CPoint2D lastDir;
        void Step(const CElementContour& e);
        bool Convex(bool closed);
        bool Turn(const CPoint2D& u, const CPoint2D& v);
    };
    enum : uint8_t { kXUp = 1, kYUp = 2, kMonotone = 4 };

    std::vector<char> ApartContours();
    void ChainPairs();
    // Appends to out the overlapping element pairs of two chains, both ways round.
    void CompareChains(const Chain& a, const Chain& b, std::vector<int64_t>& out) const;
    void AddNeighbours(int32_t contour);
    void Emit(int32_t a, int32_t b, std::vector<int64_t>& out) const;
    bool MeetOnlyAtVertex(int32_t a, int32_t b) const;

    // Per-element storage that is written only where it is used: growing it writes nothing, so
    // the pages of elements never indexed are never touched. Its contents do not survive growth.
    template <class T>
    class Scratch {
    public:
        void Reserve(size_t n)
        {
            if (n <= capacity_)
                return;
            data_.reset(static_cast<T*>(std::malloc(n * sizeof(T))));
            if (!data_)
                throw std::bad_alloc();
            capacity_ = n;
        }
        T& operator[](size_t i) { return data_.get()[i]; }
        const T& operator[](size_t i) const { return data_.get()[i]; }
        const T* data() const { return data_.get(); }

    private:
        struct Free {
            void operator()(T* p) const { std::free(p); }
        };
        std::unique_ptr<T, Free> data_;
        size_t capacity_ = 0;
    };

    bool islandNeighbours_ = true;
    std::vector<const CContour*> contours_;
    Scratch<ContourBox> boxes_;
    Scratch<uint8_t> shape_;  // per element: kXUp, kYUp, kMonotone
    Scratch<int32_t> contourOf_;
    std::vector<int32_t> offsets_;
    std::vector<ContourBox> contourBoxes_;
    std::vector<char> convex_;  // per contour: see IsConvexLoop
    std::vector<Chain> chains_;
    std::vector<std::vector<Chain>> contourChains_;  // per contour, before they are joined
    std::vector<int32_t> order_;
    std::vector<int32_t> active_;
    std::vector<int32_t> cellFirst_;
    std::vector<int32_t> cellItems_;
    std::vector<int64_t> pairs_;  // walked << 32 | other
    std::vector<int32_t> first_;  // per element: where its list starts in others_
    Scratch<int32_t> last_;       // per element: where its list ends
    std::vector<int32_t> others_;
};
