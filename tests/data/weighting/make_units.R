# Reference weights for linear calibration of one problem stated in several
# units: an intercept and a size variable x (300 records, x on [5, 7],
# weights on [1, 5]), and x beside a three-level category r, computed offline
# with R's survey package (never needed to build or run the tests):
#   Rscript make_units.R     (run in this folder)
# The tests multiply x and its total by 1e-13 ... 1e13 and expect these
# weights every time.
suppressMessages(library(survey))
options(digits = 17)
set.seed(20260417)

n <- 300
d <- data.frame(id = seq_len(n))
d$x <- round(runif(n, 5, 7), 4)
d$w <- round(runif(n, 1, 5), 3)
d$r <- sample(c("a", "b", "c"), n, replace = TRUE)
write.csv(d, "units_data.csv", row.names = FALSE, quote = FALSE)

des <- svydesign(ids = ~1, weights = ~w, data = d)
# [1, x]: the count raised by 10 %, the x total by 15 %
t_one <- 1.1 * sum(d$w)
t_x <- 1.15 * sum(d$w * d$x)
c1 <- calibrate(des, ~x, c(`(Intercept)` = t_one, x = t_x), calfun = "linear")
# x beside r: the x total as above, the count of each level of r raised by 5, 10 and 20 %
t_r <- c(a = 1.05, b = 1.1, c = 1.2) * tapply(d$w, d$r, sum)
c2 <- calibrate(des, ~x + r, c(`(Intercept)` = sum(t_r), x = t_x, rb = t_r[["b"]], rc = t_r[["c"]]),
                calfun = "linear")
stopifnot(abs(sum(weights(c1) * d$x) - t_x) < 1e-8 * t_x, abs(sum(weights(c2)) - sum(t_r)) < 1e-8 * sum(t_r))

write.csv(data.frame(id = d$id, one_x = weights(c1), x_r = weights(c2)), "units_weights.csv", row.names = FALSE)
