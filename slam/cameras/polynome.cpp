#include "slam/cameras/polynome.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <iostream>

namespace fq {

namespace {

constexpr double kNegligible = 1e-15;  // what + and − drop from the top
constexpr double kBracket = 1e-7;      // width at which bisection and splitting stop

// Coefficient i, 0 where the polynomial has none.
double coefficient(const MPolynome& P, int i) {
    return i >= 0 && i <= P.degree ? P.c[i] : 0.0;
}

void lower_negligible_top(MPolynome& P) {
    while (P.degree > 0 && std::abs(P.c[P.degree]) <= kNegligible) --P.degree;
}

MPolynome sum(const MPolynome& A, const MPolynome& B, double sign) {
    MPolynome S;
    S.degree = std::max(A.degree, B.degree);
    for (int i = 0; i <= S.degree; ++i) S.c[i] = coefficient(A, i) + sign * coefficient(B, i);
    lower_negligible_top(S);
    return S;
}

// Sign changes along a sequence. Zeros are skipped: an inner member of a Sturm chain vanishes only
// between neighbours of opposite signs, which is a change; a pair whose product is NaN is none.
struct SignChanges {
    int count = 0;
    double last = 0.0;
    void add(double v) {
        if (v == 0.0) return;
        count += last * v < 0;
        last = v;
    }
};

MPolynome monomial(double q, int m) {
    MPolynome P;
    P.degree = m;
    P.c[m] = q;
    return P;
}

}  // namespace

MPolynome::MPolynome(const MPolynome& other) : degree(other.degree) {
    std::copy(std::begin(other.c), std::end(other.c), c);
}

MPolynome& MPolynome::operator=(const MPolynome& other) {
    degree = other.degree;
    std::copy(std::begin(other.c), std::end(other.c), c);
    return *this;
}

double MPolynome::Eval(double z) const {
    if (degree < 0) return 0.0;
    double v = c[degree];
    for (int i = degree - 1; i >= 0; --i) v = v * z + c[i];
    return v;
}

void MPolynome::Derive(const MPolynome& P) {
    if (P.degree <= 0) {
        degree = 0;
        c[0] = 0.0;
        return;
    }
    const int d = P.degree - 1;
    for (int i = 0; i <= d; ++i) c[i] = (i + 1) * P.c[i + 1];
    degree = d;
}

void MPolynome::Simplifie(double eps) {
    while (degree > 0 && std::abs(c[degree]) <= eps) --degree;
}

void MPolynome::Dichotomie(double a, double b, double& root, double fa) const {
    // P(a) exactly 0 (a root at a, which the chain did not count, or a rounding of it): the
    // bracket is then steered by the sign at b, else it would walk to b whatever P does there.
    // With P(b) also 0 the root at b is the counted one, and the walk finds it.
    double fb = fa == 0.0 ? Eval(b) : 0.0;
    const bool from_b = fa == 0.0 && fb != 0.0;
    while (std::abs(b - a) >= kBracket) {
        const double m = (a + b) * 0.5;
        // Near 2^29 and beyond, adjacent doubles are farther apart than the bracket width.
        if (m == a || m == b) break;
        const double fm = Eval(m);
        // A midpoint on the root: moving an end there would lose the sign.
        if (fm == 0.0) {
            root = m;
            return;
        }
        if (from_b) {
            if (fm * fb < 0) {
                a = m;
            } else {
                b = m;
                fb = fm;
            }
        } else if (fm * fa < 0) {
            b = m;
        } else {
            a = m;
            fa = fm;
        }
    }
    root = (a + b) * 0.5;
}

void MPolynome::Newton(double& r, const MPolynome& dP) const {
    for (int step = 0; step < 100; ++step) {
        const double next = r - Eval(r) / dP.Eval(r);
        const double change = std::abs(next - r);
        r = next;
        if (!std::isfinite(next) || !(change > 1e-8)) return;
    }
}

int MPolynome::RechercheRacines(double a, double b, double* roots) {
    // A zero top coefficient would make every division of the chain 0/0: search the polynomial
    // of the true degree instead (same values, same roots).
    MPolynome P = *this;
    P.Simplifie(0.0);
    if (P.degree <= 0) return 0;
    MChaineSturm sturm(P);
    chain = &sturm;
    const int count = RechercheRacines_(a, b, roots);
    chain = nullptr;
    return count;
}

int MPolynome::RechercheRacines_(double a, double b, double* roots) const {
    if (chain == nullptr) return 0;
    return search(a, b, roots, degree);
}

int MPolynome::search(double a, double b, double* roots, int room) const {
    if (room <= 0) return 0;
    const int k = chain->NbChgtSgn(a) - chain->NbChgtSgn(b);
    if (k <= 0) return 0;
    if (k == 1) {
        Dichotomie(a, b, roots[0], Eval(a));
        return 1;
    }
    const double m = (a + b) * 0.5;
    // A midpoint equal to an end cannot split the bracket any further, whatever its width.
    if (std::abs(b - a) > kBracket && m != a && m != b) {
        const int left = search(a, m, roots, room);
        return left + search(m, b, roots + left, room - left);
    }
    const int n = std::min(k, room);
    std::fill_n(roots, n, m);
    return n;
}

MPolynome operator+(const MPolynome& A, const MPolynome& B) {
    return sum(A, B, 1.0);
}

MPolynome operator-(const MPolynome& A, const MPolynome& B) {
    return sum(A, B, -1.0);
}

MPolynome operator*(const MPolynome& A, const MPolynome& B) {
    MPolynome P;
    if (A.degree < 0 || B.degree < 0) {
        P.degree = -1;
        return P;
    }
    assert(A.degree + B.degree < MPolynome::kCapacity && "polynomial product beyond degree 19");
    P.degree = std::min(A.degree + B.degree, MPolynome::kCapacity - 1);
    for (int i = 0; i <= P.degree; ++i) {
        double s = 0.0;
        for (int j = std::max(0, i - A.degree); j <= std::min(i, B.degree); ++j) s += A.c[i - j] * B.c[j];
        P.c[i] = s;
    }
    return P;
}

MPolynome operator*(double s, const MPolynome& P) {
    MPolynome R = P;
    for (int i = 0; i <= P.degree; ++i) R.c[i] = s * P.c[i];
    return R;
}

std::ostream& operator<<(std::ostream& os, const MPolynome& P) {
    if (P.degree < 0) return os << "0" << std::flush;
    for (int i = 0; i < P.degree; ++i) os << P.c[i] << "*z^" << i << " + ";
    return os << P.c[P.degree] << "*z^" << P.degree << std::flush;
}

void MPolynomeDivision(const MPolynome& A, const MPolynome& B, MPolynome& Q, MPolynome& R) {
    if (B.degree < 0) {
        MPolynome zero;  // the constant 0: division by zero, infinite or NaN results
        MPolynomeDivision(A, zero, Q, R);
        return;
    }
    const int m = A.degree - B.degree;
    if (m < 0) {
        R = A;
        Q = MPolynome();
        return;
    }
    const MPolynome Q0 = monomial(A.c[A.degree] / B.c[B.degree], m);
    // D = A − Q0·B at every position; the top one is dropped whatever it holds.
    MPolynome D = A;
    for (int j = 0; j <= B.degree; ++j) D.c[j + m] -= Q0.c[m] * B.c[j];
    D.degree = A.degree - 1;
    MPolynome Q1;
    MPolynomeDivision(D, B, Q1, R);
    Q = Q0 + Q1;
}

void MPolynomePGCD(const MPolynome& A, const MPolynome& B, MPolynome& G) {
    MPolynome Q, R;
    MPolynomeDivision(A, B, Q, R);
    lower_negligible_top(R);
    if (R.degree > 0)
        MPolynomePGCD(B, R, G);
    else
        G = B;
}

int RacinePolynome3(double a, double b, double c, double d, double& r1, double& r2, double& r3) {
    MPolynome P;
    P.degree = 3;
    P.c[0] = d;
    P.c[1] = c;
    P.c[2] = b;
    P.c[3] = a;
    if (std::abs(a) <= kNegligible) {
        P.degree = 0;
        for (int i = 2; i >= 1; --i)
            if (std::abs(P.c[i]) > kNegligible) {
                P.degree = i;
                break;
            }
    }
    if (P.degree == 0) return 0;
    // Cauchy's bound: every real root lies in (−(M + 1), M + 1).
    double M = 0.0;
    for (int i = 0; i < P.degree; ++i) M = std::max(M, std::abs(P.c[i] / P.c[P.degree]));
    double roots[3];
    MChaineSturm sturm(P);
    P.chain = &sturm;
    const int count = P.RechercheRacines_(-(M + 1.0), M + 1.0, roots);
    P.chain = nullptr;
    std::cout << "Verif des racines de " << P << "\n";
    for (int i = 0; i < count; ++i) std::cout << roots[i] << "   " << P.Eval(roots[i]) << "\n";
    double* out[3] = {&r1, &r2, &r3};
    for (int i = 0; i < count; ++i) *out[i] = roots[i];
    return count;
}

void MPolynome::TestePolynomes() {
    std::ostream& os = std::cout;
    MPolynome P1;  // 1 + 2z + 3z²
    P1.degree = 2;
    P1.c[0] = 1;
    P1.c[1] = 2;
    P1.c[2] = 3;
    MPolynome P2;  // z − 1
    P2.degree = 1;
    P2.c[0] = -1;
    P2.c[1] = 1;
    os << "P1 = " << P1 << "\n";
    os << "P2 = " << P2 << "\n";
    os << "P1(2) = " << P1.Eval(2.0) << "\n";
    os << "P1 + P2 = " << (P1 + P2) << "\n";
    os << "3 * P1 = " << (3.0 * P1) << "\n";
    os << "P1 - P2 = " << (P1 - P2) << "\n";
    os << "P1 * P2 = " << (P1 * P2) << "\n";
    MPolynome dP1;
    dP1.Derive(P1);
    os << "P1' = " << dP1 << "\n";

    MPolynome two;
    two.c[0] = 2;
    const MPolynome A = P1 * P2 + two;
    MPolynome Q, R;
    MPolynomeDivision(A, P2, Q, R);
    os << "(P1 * P2 + 2) / P2 : Q = " << Q << " R = " << R << "\n";
    os << "  =? Q = 1*z^0 + 2*z^1 + 3*z^2 R = 2*z^0\n";

    MPolynome G0;  // 2z² + 3z
    G0.degree = 2;
    G0.c[1] = 3;
    G0.c[2] = 2;
    MPolynome zp1;  // z + 1
    zp1.degree = 1;
    zp1.c[0] = 1;
    zp1.c[1] = 1;
    MPolynome G;
    MPolynomePGCD(G0 * zp1, G0, G);
    os << "PGCD((2*z^2+3*z)*(z+1), 2*z^2+3*z) = " << G << "\n";
    os << "  =? 2*z^2+3*z\n";

    // (z − 1)(z − 3)(z − 12)(z + 5): one root in (0, 2], two in (0, 4], one in (10, 44].
    MPolynome S;
    S.c[0] = 1;
    for (double root : {1.0, 3.0, 12.0, -5.0}) {
        MPolynome f;
        f.degree = 1;
        f.c[0] = -root;
        f.c[1] = 1;
        S = S * f;
    }
    os << "S = " << S << "\n";
    const MChaineSturm sturm(S);
    os << "NbRacines entre 0 et 2 : " << sturm.NbRacines(0, 2) << "\n";
    os << "NbRacines entre 0 et 4 : " << sturm.NbRacines(0, 4) << "\n";
    os << "NbRacines entre 10 et 44 : " << sturm.NbRacines(10, 44) << "\n";
    double roots[kCapacity];
    const int count = S.RechercheRacines(-10, 10, roots);
    os << "Racines : ";
    for (int i = 0; i < count; ++i) os << (i ? "," : "") << roots[i];
    os << std::endl;
}

MChaineSturm::MChaineSturm(const MPolynome& P) {
    if (P.degree < 1) return;
    assert(P.degree < MPolynome::kCapacity);
    n = P.degree;
    chain[n] = P;
    chain[n - 1].Derive(P);
    for (int i = n - 2; i >= 0; --i) {
        MPolynome q, r;
        MPolynomeDivision(chain[i + 2], chain[i + 1], q, r);
        A[i + 2] = coefficient(q, 1);
        B[i + 2] = coefficient(q, 0);
        chain[i] = -1.0 * r;
    }
    B[0] = coefficient(chain[0], 0);
    B[1] = coefficient(chain[1], 0);
    A[1] = coefficient(chain[1], 1);
}

int MChaineSturm::NbChgtSgn(double z) const {
    if (n < 1) return 0;
    SignChanges changes;
    double before = B[0];
    double current = A[1] * z + B[1];
    changes.add(before);
    changes.add(current);
    for (int k = 2; k <= n; ++k) {
        const double next = (A[k] * z + B[k]) * current - before;
        changes.add(next);
        before = current;
        current = next;
    }
    return changes.count;
}

int MChaineSturm::changes_at_infinity(bool minus) const {
    SignChanges changes;
    for (int k = 0; k <= n; ++k) changes.add((minus && k % 2 ? -1.0 : 1.0) * coefficient(chain[k], k));
    return changes.count;
}

int MChaineSturm::NbChgtSgnMoinsInf() const {
    return changes_at_infinity(true);
}

int MChaineSturm::NbChgtSgnPlusInf() const {
    return changes_at_infinity(false);
}

int MChaineSturm::NbRacines(double a, double b) const {
    return NbChgtSgn(a) - NbChgtSgn(b);
}

}  // namespace fq
