// Body of Bundle::update (indexing). Included only by solver instance TUs and tests: callers
// include the problem set's header and link its explicit instantiation.
#pragma once

#include "slam/lma/bundle.h"

#include <algorithm>
#include <functional>
#include <stdexcept>

namespace lma {

namespace detail {

template <class P>
int lookup_index(const std::vector<P*>& tic, P* p) {
    const auto it = std::lower_bound(tic.begin(), tic.end(), p, std::less<P*>());
    if (it == tic.end() || *it != p) throw std::out_of_range("lma: parameter block not registered with its type");
    return static_cast<int>(it - tic.begin());
}

}  // namespace detail

template <class Pb>
void Bundle<Pb>::update() {
    if (indexed_) return;
    constexpr std::size_t M = Pb::nb_params;
    constexpr std::size_t NF = Pb::nb_functors;

    // Distinct blocks of each type, numbered in ascending address order.
    ttt::unroll<M>([&]<std::size_t I>() {
        using P = typename Pb::template Param<I>;
        auto& pl = std::get<I>(params_);
        pl.tic.clear();
        ttt::unroll<NF>([&]<std::size_t f>() {
            using T = FunctorTraits<typename Pb::template Functor<f>>;
            const auto& fl = std::get<f>(functors_);
            ttt::unroll<T::k>([&]<std::size_t p>() {
                if constexpr (std::is_same_v<typename T::template Param<p>, P>)
                    for (const auto& ptrs : fl.params) pl.tic.push_back(std::get<p>(ptrs));
            });
        });
        std::sort(pl.tic.begin(), pl.tic.end(), std::less<P*>());
        pl.tic.erase(std::unique(pl.tic.begin(), pl.tic.end()), pl.tic.end());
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
                rec.idx[p] = detail::lookup_index(std::get<Ip>(params_).tic, std::get<p>(fl.params[n]));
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
