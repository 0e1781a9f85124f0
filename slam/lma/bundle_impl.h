// Body of Bundle::update (indexing). Included only by solver instance TUs and tests: callers
// include the problem set's header and link its explicit instantiation.
#pragma once

#include "slam/lma/bundle.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <stdexcept>

namespace lma {

namespace detail {

// Open-addressing table from a block's address to its index: a window registers tens of
// thousands of residuals over a few thousand blocks, and a sort of every pointer (duplicates
// included) and a binary search per argument were most of its indexing.
template <class P>
class BlockIndex {
public:
    // Room for `expected` distinct addresses at most half full.
    void reserve(std::size_t expected) {
        std::size_t cap = 16;
        while (cap < 2 * expected) cap *= 2;
        slots_.assign(cap, Slot{});
        mask_ = cap - 1;
    }
    // True when p was not there yet.
    bool insert(P* p) {
        Slot& s = find_slot(p);
        if (s.key) return false;
        s.key = p;
        return true;
    }
    // Gives each address of the ascending list its position there.
    void number(const std::vector<P*>& tic) {
        for (std::size_t i = 0; i < tic.size(); ++i) find_slot(tic[i]).index = static_cast<int>(i);
    }
    int index(P* p) const {
        const Slot& s = const_cast<BlockIndex*>(this)->find_slot(p);
        if (!s.key) throw std::out_of_range("lma: parameter block not registered with its type");
        return s.index;
    }

private:
    struct Slot {
        P* key = nullptr;
        int index = -1;
    };
    Slot& find_slot(P* p) {
        const auto a = reinterpret_cast<std::uintptr_t>(p);
        std::size_t h = static_cast<std::size_t>((a >> 3) * 0x9E3779B97F4A7C15ull >> 20) & mask_;
        while (slots_[h].key && slots_[h].key != p) h = (h + 1) & mask_;
        return slots_[h];
    }
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
};

}  // namespace detail

template <class Pb>
void Bundle<Pb>::update() {
    if (indexed_) return;
    constexpr std::size_t M = Pb::nb_params;
    constexpr std::size_t NF = Pb::nb_functors;

    // Distinct blocks of each type, numbered in ascending address order.
    typename ttt::TupleOf<detail::BlockIndex, Params>::type index;
    ttt::unroll<M>([&]<std::size_t I>() {
        using P = typename Pb::template Param<I>;
        auto& pl = std::get<I>(params_);
        auto& ix = std::get<I>(index);
        std::size_t uses = 0;
        ttt::unroll<NF>([&]<std::size_t f>() {
            using T = FunctorTraits<typename Pb::template Functor<f>>;
            ttt::unroll<T::k>([&]<std::size_t p>() {
                if constexpr (std::is_same_v<typename T::template Param<p>, P>) uses += std::get<f>(functors_).size();
            });
        });
        ix.reserve(uses);
        pl.tic.clear();
        ttt::unroll<NF>([&]<std::size_t f>() {
            using T = FunctorTraits<typename Pb::template Functor<f>>;
            const auto& fl = std::get<f>(functors_);
            ttt::unroll<T::k>([&]<std::size_t p>() {
                if constexpr (std::is_same_v<typename T::template Param<p>, P>)
                    for (const auto& ptrs : fl.params) {
                        P* block = std::get<p>(ptrs);
                        // Residuals of one block mostly come in a row.
                        if (!pl.tic.empty() && pl.tic.back() == block) continue;
                        if (ix.insert(block)) pl.tic.push_back(block);
                    }
            });
        });
        std::sort(pl.tic.begin(), pl.tic.end(), std::less<P*>());
        ix.number(pl.tic);
        pl.count = static_cast<int>(pl.tic.size());
    });
    ttt::unroll<M>([&]<std::size_t I>() {
        ttt::unroll<M>([&]<std::size_t J>() { sics_[Pb::sic_index(I, J)].resize(std::get<I>(params_).count); });
    });

    // Sparsity: a same-type coupling goes to the row of the lower index, a cross-type one to the row
    // of the earlier type; the other orientation of a cross pair feeds the reverse sets.
    ttt::unroll<NF>([&]<std::size_t f>() {
        using T = FunctorTraits<typename Pb::template Functor<f>>;
        auto& fl = std::get<f>(functors_);
        fl.indices.resize(fl.size());
        for (std::size_t n = 0; n < fl.size(); ++n) {
            auto& rec = fl.indices[n];
            ttt::unroll<T::k>([&]<std::size_t p>() {
                constexpr std::size_t Ip = Pb::template param_index<typename T::template Param<p>>;
                rec.idx[p] = std::get<Ip>(index).index(std::get<p>(fl.params[n]));
                if constexpr (Pb::template symmetric<Ip>) sics_[Pb::sic_index(Ip, Ip)].insert(rec.idx[p], rec.idx[p]);
            });
            ttt::unroll<T::k>([&]<std::size_t p>() {
                ttt::unroll<T::k>([&]<std::size_t q>() {
                    if constexpr (p < q) {
                        constexpr std::size_t Ip = Pb::template param_index<typename T::template Param<p>>;
                        constexpr std::size_t Iq = Pb::template param_index<typename T::template Param<q>>;
                        const int ip = rec.idx[p], iq = rec.idx[q];
                        if constexpr (Ip == Iq) {
                            sics_[Pb::sic_index(Ip, Ip)].insert(std::min(ip, iq), std::max(ip, iq));
                        } else {
                            sics_[Pb::sic_index(Ip, Iq)].insert(ip, iq);
                            sics_[Pb::sic_index(Iq, Ip)].insert(iq, ip);
                        }
                    }
                });
            });
        }
    });
    for (SIC& s : sics_) s.update();

    // Block positions of every coupled pair, so the assembly writes in place without searching.
    ttt::unroll<NF>([&]<std::size_t f>() {
        using T = FunctorTraits<typename Pb::template Functor<f>>;
        using Record = typename FunctorList<typename Pb::template Functor<f>>::Record;
        auto& fl = std::get<f>(functors_);
        for (auto& rec : fl.indices) {
            ttt::unroll<T::k>([&]<std::size_t p>() {
                ttt::unroll<T::k>([&]<std::size_t q>() {
                    if constexpr (p < q) {
                        constexpr std::size_t Ip = Pb::template param_index<typename T::template Param<p>>;
                        constexpr std::size_t Iq = Pb::template param_index<typename T::template Param<q>>;
                        const int ip = rec.idx[p], iq = rec.idx[q];
                        int& pos = rec.pos[Record::pair(p, q)];
                        if constexpr (Ip == Iq)
                            pos = sics_[Pb::sic_index(Ip, Ip)].position(std::min(ip, iq), std::max(ip, iq));
                        else if constexpr (Ip < Iq)
                            pos = sics_[Pb::sic_index(Ip, Iq)].position(ip, iq);
                        else
                            pos = sics_[Pb::sic_index(Iq, Ip)].position(iq, ip);
                    }
                });
            });
        }
    });
    indexed_ = true;
}

}  // namespace lma
