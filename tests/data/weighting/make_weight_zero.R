# Reference weights for the weight-0 tests (zero_weight_controls_test.cpp),
# computed offline with R's survey package (never needed to build or run the
# tests):
#   Rscript make_weight_zero.R     (run in this folder)
# 24 records; the tests add a record {y: 99, w: 0, c: "zz", g: "f"}, which
# must change none of these weights and keep weight 0.
suppressMessages(library(survey))
options(digits = 17)

i <- 0:23
d <- data.frame(id = i + 1, y = 1 + (7 * i) %% 11, w = 1 + i %% 4,
                c = ifelse(i %% 3 == 0, "a", "b"), g = ifelse(i %% 2 == 1, "m", "f"))
des <- svydesign(ids = ~1, weights = ~w, data = d)

# Raking to c: a 40, b 60 and g: f 50, m 50
pop_c <- data.frame(c = c("a", "b"), Freq = c(40, 60))
pop_g <- data.frame(g = c("f", "m"), Freq = c(50, 50))
rk <- rake(des, list(~c, ~g), list(pop_c, pop_g), control = list(maxit = 1000, epsilon = 1e-14))
# Post-stratification to c: a 40, b 60
ps <- postStratify(des, ~c, pop_c)

write.csv(data.frame(id = d$id, rake = weights(rk), ps = weights(ps)), "weight_zero.csv", row.names = FALSE)
