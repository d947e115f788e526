#!/usr/bin/env python3
"""Prints the constant tables of libs/qm_core/src/math_*.cpp.

Run by hand (needs python3-mpmath); its output was pasted into the sources.
Every value is derived here at 400 bits and rounded once to binary64; a
double-double is the pair (hi, lo) with hi = round(v), lo = round(v - hi).
"""
import mpmath
from mpmath import mp, mpf

mp.prec = 400


def h(v):
    return float(v).hex()


def dd(v):
    hi = float(v)
    lo = float(v - mpf(hi))
    return "{%s, %s}" % (hi.hex(), lo.hex())


def table(name, rows, per_line=2):
    print(name)
    for i in range(0, len(rows), per_line):
        print("    " + ", ".join(rows[i:i + per_line]) + ",")
    print()


# Bits of 2/pi after the binary point, MSB first, behind one word of zeros so
# that a window may start before the first bit.
mp.prec = 2000
two_over_pi = 2 / mp.pi
words = ["0x0000000000000000"]
frac = two_over_pi
for _ in range(23):
    frac *= 2 ** 64
    w = int(mpmath.floor(frac))
    frac -= w
    words.append("0x%016x" % w)
table("kTwoOverPiBits", words, 4)
mp.prec = 400

print("pi/2", dd(mp.pi / 2), "pi", dd(mp.pi), "pi/4", dd(mp.pi / 4), "3pi/4", dd(3 * mp.pi / 4))
print()

fact = mpmath.factorial
table("sin Taylor 1/(2k+1)! k=1..13 (double-double)", [dd((-1) ** k / fact(2 * k + 1)) for k in range(1, 14)])
table("cos Taylor 1/(2k)! k=1..13 (double-double)", [dd((-1) ** k / fact(2 * k)) for k in range(1, 14)])
table("atan(k/16) k=0..16", [dd(mpmath.atan(mpf(k) / 16)) for k in range(17)])
table("atan series (-1)^k/(2k+1) k=1..10", [dd(mpf((-1) ** k) / (2 * k + 1)) for k in range(1, 11)])
table("log(j/128) j=96..192", [dd(mpmath.log(mpf(j) / 128)) for j in range(96, 193)])
table("2^(j/64) j=0..63", [dd(mpf(2) ** (mpf(j) / 64)) for j in range(64)])


def split(v, bits):
    e = int(mpmath.floor(mpmath.log(v, 2)))
    hi = mpmath.floor(v * mpf(2) ** (bits - 1 - e)) * mpf(2) ** (e - bits + 1)
    return float(hi), float(v - hi)


ln2 = mpmath.log(2)
print("ln2 (42-bit hi, lo)", [x.hex() for x in split(ln2, 42)])
print("ln2/64 (36-bit hi, lo)", [x.hex() for x in split(ln2 / 64, 36)], "64/ln2", h(64 / ln2))
print()

# asin(x) = x + x^3 g(x^2) on [0, 1/2]: g as a polynomial in u = x^2 on
# [0, 1/4], fitted at Chebyshev nodes, then measured after rounding.
mp.prec = 200


def g(u):
    if u == 0:
        return mpf(1) / 6
    s = mpmath.sqrt(u)
    return (mpmath.asin(s) - s) / (u * s)


for degree in (12,):
    coeffs, _ = mpmath.chebyfit(g, [mpf(0), mpf(1) / 4], degree + 1, error=True)
    rounded = [float(c) for c in coeffs]
    worst = 0
    for i in range(2001):
        u = mpf(i) / 8000
        p = mpf(0)
        for c in rounded:
            p = p * u + mpf(c)
        worst = max(worst, abs(p / g(u) - 1))
    print("asin g degree", degree, "max relative error 2^%.1f" % float(mpmath.log(worst, 2)))
    print("   ", ", ".join(c.hex() for c in reversed(rounded)))
