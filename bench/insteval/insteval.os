InstEval fit benchmark: y ~ service + (1|s) + (1|d) + (1|dept:service)
 s !I 2972
 d !I 1128
 studage !I 4
 lectage !I 6
 service !I 2
 dept !I 14
 y
insteval.csv !SKIP 1
y ~ mu service !r s d dept.service
residual units
