# !WORKSPACE 100 !RENAME !ARGS // !DOPART $1
Title: survey.
# row.names , plot_id ,block,yield, site_name ,count,change
#r1,1,1,2.5,North_field,10,0
#r2,2,1,3.1,South,12,1
#r3,3,2,NA,East,,
#r5,4,2,2.9, West__upper ,17,-3
 names      # r5
 plot_id *       # 4
 block *       # 2
 yield       # 2.9
 site_name !A      # West__upper
 count !I      # 17
 change       # -3
# Check/Correct these field definitions.
survey.csv  !SKIP 1
yield  ~ mu ,         # Specify fixed model
      !r           # Specify random model
residual units
