Three crossed random factors with the variance of c the sum of those of a and b
 a !A
 b !A
 c !A
 y
vcm.csv !SKIP 1 !EXT 4
y ~ mu !r a b c
residual units
VCM 2 4 2 sum.txt
