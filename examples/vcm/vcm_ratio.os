Three crossed random factors: the variance of b twice that of a, that of c the variance of a plus one more
 a !A
 b !A
 c !A
 y
vcm.csv !SKIP 1 !EXT 4
y ~ mu !r a b c
residual units
VCM 2 4 2 ratio.txt
