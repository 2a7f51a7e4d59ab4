Poisson counts over observation times of different length: log time as offset
 x
 logtime
 count
poisson_offset.csv !SKIP 1
count !POISSON !OFFSET logtime ~ mu x
