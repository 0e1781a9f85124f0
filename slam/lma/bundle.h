// Registry of a least-squares problem: the residual instances with their parameter pointers, the
// parameter blocks indexed by address, the sparsity of the normal equations, and value back-ups.
#pragma once

#include "slam/lma/containers.h"
#include "slam/lma/functor.h"
#include "slam/lma/problem.h"
#include "slam/lma/ttt.h"

#include <array>
#include <cassert>
#include <cstddef>
#include <tuple>
#include <type_traits>
#include <vector>

namespace lma {

// Per-residual index record: the index of each of its K blocks and, for every argument pair
// p < q (pair(p, q)), the position of their block in the row of the table that stores it: the
// row of the block that comes first (earlier type, or lower index within one type). A block
// passed twice couples with itself; its pair position is unused.
template <std::size_t K>
struct IndexRecord {
    static constexpr std::size_t nb_pairs = K * (K - 1) / 2;
    static constexpr std::size_t pair(std::size_t p, std::size_t q) { return p * K - p * (p + 1) / 2 + (q - p - 1); }

    std::array<int, K> idx{};
    std::array<int, nb_pairs> pos{};
};

// Instances of one functor type, in the order of add.
template <class F>
struct FunctorList {
    using Traits = FunctorTraits<F>;
    using Record = IndexRecord<Traits::k>;

    std::vector<F> functors;
    std::vector<typename Traits::Pointers> params;
    std::vector<Record> indices;  // filled when the problem is indexed

    std::size_t size() const { return functors.size(); }
};

// Distinct blocks of one parameter type in index (ascending address) order.
template <class P>
struct ParamList {
    std::vector<P*> tic;
    int count = -1;  // −1 until the problem is indexed
};

namespace detail {
template <class PL, class... Ptr>
struct PointersMatch : std::false_type {};
template <class... P, class... Ptr>
    requires(sizeof...(P) == sizeof...(Ptr))
struct PointersMatch<ttt::List<P...>, Ptr...> : std::bool_constant<(std::is_convertible_v<Ptr, P*> && ...)> {};
}  // namespace detail

template <class Pb>
class Bundle {
public:
    using Problem = Pb;
    using Functors = typename Pb::Functors;
    using Params = typename Pb::Params;

    template <class F, class... Ptr>
    void add(const F& f, const Ptr&... p) {
        static_assert(ttt::contains<F, Functors>, "lma::Solver::add: not one of the solver's residual functor types");
        using T = FunctorTraits<F>;
        static_assert(sizeof...(Ptr) == T::k, "lma::Solver::add: give one pointer per parameter block of operator()");
        static_assert(detail::PointersMatch<typename T::Params, Ptr...>::value,
                      "lma::Solver::add: the pointers must match the parameter types of the functor's operator(), "
                      "in order, and point to non-const blocks");
        assert(((p != nullptr) && ...));
        auto& list = functors<F>();
        list.functors.push_back(f);
        list.params.emplace_back(p...);
    }

    // Indexes the problem once (blocks by ascending address, sparsity, per-residual records);
    // later calls return at once, so residuals added after the first call are never indexed.
    void update();
    bool indexed() const { return indexed_; }

    // Registered residual instances over all functor types.
    std::size_t nb_residuals() const {
        return std::apply([](const auto&... l) { return (std::size_t{0} + ... + l.size()); }, functors_);
    }

    template <class F>
    FunctorList<F>& functors() {
        return std::get<Pb::template functor_index<F>>(functors_);
    }
    template <class F>
    const FunctorList<F>& functors() const {
        return std::get<Pb::template functor_index<F>>(functors_);
    }
    template <std::size_t I>
    auto& functors_at() {
        return std::get<I>(functors_);
    }
    template <std::size_t I>
    const auto& functors_at() const {
        return std::get<I>(functors_);
    }
    template <class P>
    const ParamList<P>& params() const {
        return std::get<Pb::template param_index<P>>(params_);
    }
    template <std::size_t I>
    const auto& params_at() const {
        return std::get<I>(params_);
    }
    // Block count of type I (−1 before indexing).
    template <std::size_t I>
    int count() const {
        return std::get<I>(params_).count;
    }
    // SIC of the ordered type pair (I, J): for I < J the storage layout of table (I, J), for I > J
    // the reverse sets of the Schur path, for I = J the rows of a Symetric type.
    const SIC& sic(std::size_t i, std::size_t j) const { return sics_[Pb::sic_index(i, j)]; }

private:
    typename ttt::TupleOf<FunctorList, Functors>::type functors_;
    typename ttt::TupleOf<ParamList, Params>::type params_;
    std::array<SIC, Pb::nb_params * Pb::nb_params> sics_;
    bool indexed_ = false;
};

// Per type, a copy of every block's value in index order.
template <class Pb>
struct MultiContainer {
    template <class P>
    using Values = std::vector<P>;
    typename ttt::TupleOf<Values, typename Pb::Params>::type values;
};

// Typed read access to an indexed Bundle for the step engines, with the back-up and restore of
// every parameter value.
template <class Pb>
class View {
public:
    explicit View(Bundle<Pb>& bundle) : b_(&bundle) {}

    const Bundle<Pb>& bundle() const { return *b_; }

    MultiContainer<Pb> clone_opt_container() const {
        MultiContainer<Pb> out;
        ttt::unroll<Pb::nb_params>([&]<std::size_t I>() {
            auto& dst = std::get<I>(out.values);
            const auto& src = b_->template params_at<I>().tic;
            dst.reserve(src.size());
            for (const auto* p : src) dst.push_back(*p);
        });
        return out;
    }

    // Writes every saved value back through its block's pointer, type by type in index order.
    void restore(const MultiContainer<Pb>& saved) const {
        ttt::unroll<Pb::nb_params>([&]<std::size_t I>() {
            const auto& src = std::get<I>(saved.values);
            const auto& dst = b_->template params_at<I>().tic;
            assert(src.size() == dst.size());
            for (std::size_t i = 0; i < dst.size(); ++i) *dst[i] = src[i];
        });
    }

private:
    Bundle<Pb>* b_;
};

}  // namespace lma
