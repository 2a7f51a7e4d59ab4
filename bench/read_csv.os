Reading benchmark: a comma-separated file of four fields (bench/fit/gen_crossed.py)
 F !I 20
 A !I 20000
 B !I 5000
 y
crossed.csv !SKIP 1
y ~ mu F
