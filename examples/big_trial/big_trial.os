Yields of 4000 plots on 40 farms: a LogL far from zero is reported relative to a base
 farm !A
 yield
big_trial.csv !SKIP 1
yield ~ mu !r farm
residual units
