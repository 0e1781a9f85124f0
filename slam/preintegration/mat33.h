// Unrolled products of 3x3 matrices held as nine column-major values (element (r, c) at r + 3c),
// for the per-sample inertial steps. The two operands are always distinct arrays.
#pragma once

// C = A·B.
template <typename T>
void mat33xmat33(const T* A, const T* B, T* C) {
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) C[r + 3 * c] = A[r] * B[3 * c] + A[r + 3] * B[1 + 3 * c] + A[r + 6] * B[2 + 3 * c];
}

// C = A·Bᵀ.
template <typename T>
void mat33xmat33T(const T* A, const T* B, T* C) {
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) C[r + 3 * c] = A[r] * B[c] + A[r + 3] * B[c + 3] + A[r + 6] * B[c + 6];
}

// B ← Aᵀ·B, column by column: each column of B is read whole before it is overwritten.
template <typename T>
void mat33Txmat33inPlaceR(const T* A, T* B) {
    for (int c = 0; c < 3; ++c) {
        T* b = B + 3 * c;
        const T b0 = b[0], b1 = b[1], b2 = b[2];
        for (int r = 0; r < 3; ++r) b[r] = A[3 * r] * b0 + A[3 * r + 1] * b1 + A[3 * r + 2] * b2;
    }
}

// A ← A·B, row by row: each row of A is read whole before it is overwritten.
template <typename T>
void mat33xmat33inPlaceL(T* A, const T* B) {
    for (int r = 0; r < 3; ++r) {
        const T a0 = A[r], a1 = A[r + 3], a2 = A[r + 6];
        for (int c = 0; c < 3; ++c) A[r + 3 * c] = a0 * B[3 * c] + a1 * B[1 + 3 * c] + a2 * B[2 + 3 * c];
    }
}
