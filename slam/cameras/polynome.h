// Real polynomials of degree up to 19 with arithmetic, long division and GCD, and the real roots of
// an interval isolated by Sturm counts and refined by bisection (the fisheye maximum angle uses it).
#pragma once

#include <iosfwd>

namespace fq {

class MChaineSturm;

// A plain value: copies copy the degree and the coefficients (never the search chain).
class MPolynome {
public:
    static constexpr int kCapacity = 20;  // coefficients, so the maximum degree is 19

    // 0..19; −1 is the zero polynomial (no meaningful coefficient, value 0), the remainder of a
    // division by a constant.
    int degree = 0;
    // c[i] multiplies z^i; positions above the degree are not meaningful.
    double c[kCapacity] = {};
    // Set only while RechercheRacines runs; never owned.
    MChaineSturm* chain = nullptr;

    MPolynome() = default;
    MPolynome(const MPolynome& other);
    MPolynome& operator=(const MPolynome& other);

    // Horner's scheme; 0 for the zero polynomial.
    double Eval(double z) const;
    // this = P′, of degree P.degree − 1 (a constant gives the constant 0).
    void Derive(const MPolynome& P);
    // Lowers the degree while it is above 0 and |c[degree]| ≤ eps.
    void Simplifie(double eps);
    // Bisection of (a, b], fa = Eval(a), until the bracket is narrower than 1e-7 or its midpoint is
    // one of its ends (adjacent doubles); root receives the last midpoint, or a midpoint at which P
    // is exactly 0. With fa exactly 0 the sign at b steers the bracket.
    void Dichotomie(double a, double b, double& root, double fa) const;
    // Newton steps r ← r − P(r)/dP(r) with dP = P′, while |Δr| > 1e-8, at most 100 steps; stops
    // once r is not finite (r keeps that value).
    void Newton(double& r, const MPolynome& dP) const;
    // The real roots in (a, b] in increasing order, each to about 1e-7; a root exactly at a is not
    // counted, one at b is. Roots closer than the bisection can separate are reported once per root
    // at their common midpoint. roots needs room for `degree` values and never receives more.
    // Exactly zero leading coefficients are ignored.
    int RechercheRacines(double a, double b, double* roots);

    // Prints worked examples of every operation to standard output.
    static void TestePolynomes();

protected:
    // The recursive search over the chain that RechercheRacines has set; at most `degree` roots.
    int RechercheRacines_(double a, double b, double* roots) const;

private:
    int search(double a, double b, double* roots, int room) const;

    friend int RacinePolynome3(double a, double b, double c, double d, double& r1, double& r2, double& r3);
};

// Sum and difference: degree of the larger operand, then lowered while above 0 and the top
// coefficient is at most 1e-15 in magnitude.
MPolynome operator+(const MPolynome& A, const MPolynome& B);
MPolynome operator-(const MPolynome& A, const MPolynome& B);
// Product of degree A.degree + B.degree, never lowered; terms above degree 19 are dropped.
MPolynome operator*(const MPolynome& A, const MPolynome& B);
MPolynome operator*(double s, const MPolynome& P);
// "c0*z^0 + c1*z^1 + ... + cn*z^n" in the stream's double format, then a flush.
std::ostream& operator<<(std::ostream& os, const MPolynome& P);

// A = Q·B + R by recursive long division. When A.degree ≥ B.degree, R.degree is exactly
// B.degree − 1 (−1 for a constant divisor) whatever its coefficients; the divisor's leading
// coefficient is not tested (zero gives infinite or NaN results; the zero polynomial counts as 0).
void MPolynomeDivision(const MPolynome& A, const MPolynome& B, MPolynome& Q, MPolynome& R);
// Euclid's scheme; a zero or constant remainder ends it with G = the last divisor.
void MPolynomePGCD(const MPolynome& A, const MPolynome& B, MPolynome& G);
// Real roots of a·z³ + b·z² + c·z + d (coefficients at most 1e-15 in magnitude are dropped from
// the top), in increasing order into r1, r2, r3 as far as they exist; prints each root with its
// residual to standard output. Returns the count.
int RacinePolynome3(double a, double b, double c, double d, double& r1, double& r2, double& r3);

// Sturm chain of P (1 ≤ P.degree ≤ 19): chain[k] has degree k, chain[n] = P, chain[n−1] = P′ and
// chain[k] = (A[k]·z + B[k])·chain[k−1] − chain[k−2], so that its values at z follow from the
// three-term recurrence without evaluating any polynomial.
class MChaineSturm {
public:
    explicit MChaineSturm(const MPolynome& P);

    // Sign changes of the chain at z, zeros skipped; a NaN product counts as no change.
    int NbChgtSgn(double z) const;
    int NbChgtSgnMoinsInf() const;
    int NbChgtSgnPlusInf() const;
    // Distinct real roots in (a, b].
    int NbRacines(double a, double b) const;

    MPolynome chain[MPolynome::kCapacity];
    int n = 0;  // the degree of P; 0 for a polynomial the chain cannot be built from
    double A[MPolynome::kCapacity] = {};
    double B[MPolynome::kCapacity] = {};

private:
    int changes_at_infinity(bool minus) const;
};

}  // namespace fq
