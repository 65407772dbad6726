# Reference numbers for the 2nd-order Bessel low-pass / high-pass designs, computed by
# substituting the bilinear transform into the analog transfer functions by hand
# (no root finding), then running the difference equation in double precision.
import math
def lp(fc, fs):
    W = math.tan(math.pi * fc / fs)
    a0 = 1 + 3*W + 3*W*W
    b = [3*W*W/a0, 6*W*W/a0, 3*W*W/a0]
    a = [1.0, (6*W*W - 2)/a0, (1 - 3*W + 3*W*W)/a0]
    return b, a
def hp(fc, fs):
    W = math.tan(math.pi * fc / fs)
    a0 = W*W + 3*W + 3
    b = [3/a0, -6/a0, 3/a0]
    a = [1.0, (2*W*W - 6)/a0, (W*W - 3*W + 3)/a0]
    return b, a
def run(b, a, xs):
    y1 = y2 = x1 = x2 = 0.0
    out = []
    for x in xs:
        y = b[0]*x + b[1]*x1 + b[2]*x2 - a[1]*y1 - a[2]*y2
        x2, x1 = x1, x
        y2, y1 = y1, y
        out.append(y)
    return out
for name, f in (("lp", lp), ("hp", hp)):
    for fc, fs in ((100.0, 1000.0), (10.0, 2000.0)):
        b, a = f(fc, fs)
        print(name, fc, fs, "b=", ["%.15g" % v for v in b], "a=", ["%.15g" % v for v in a])
        step = run(b, a, [1.0]*12)
        print("  step", ", ".join("%.12g" % v for v in step))
# a mixed signal for the block-split test
xs = [math.sin(0.37*i) + (1.0 if i % 7 == 0 else 0.0) for i in range(12000)]
b, a = lp(100.0, 1000.0)
ys = run(b, a, xs)
print("lp mixed y[0..4]", ["%.12g" % v for v in ys[:5]], "y[5000]", "%.12g" % ys[5000], "y[11999]", "%.12g" % ys[11999])
b, a = hp(100.0, 1000.0)
ys = run(b, a, xs)
print("hp mixed y[0..4]", ["%.12g" % v for v in ys[:5]], "y[5000]", "%.12g" % ys[5000], "y[11999]", "%.12g" % ys[11999])
