Yields of 4000 plots on 40 farms, fitted without the farm effect, to compare LogLs
 farm !A
 yield
big_trial.csv !SKIP 1
yield ~ mu
residual units
