# Reference weights for the weight-0 tests (zero_weight_controls_test.cpp),
# computed offline with R's survey package (never needed to build or run the
# tests):
#   Rscript make_weight_zero.R     (run in this folder)
# 24 records; the tests add records of weight 0 (such as {y: 99, w: 0,
# c: "zz", g: "f"}), which must change none of these weights and keep 0.
suppressMessages(library(survey))
options(digits = 17)

i <- 0:23
d <- data.frame(id = i + 1, y = 1 + (7 * i) %% 11, w = 1 + i %% 4,
                c = ifelse(i %% 3 == 0, "a", "b"), g = ifelse(i %% 2 == 1, "m", "f"))
d$st <- ifelse(i %% 4 == 1, "nr", ifelse(i %% 7 == 3, "in", "rr"))
d$one <- 1
des <- svydesign(ids = ~1, weights = ~w, data = d)

# Raking to c: a 40, b 60 and g: f 50, m 50
pop_c <- data.frame(c = c("a", "b"), Freq = c(40, 60))
pop_g <- data.frame(g = c("f", "m"), Freq = c(50, 50))
rk <- rake(des, list(~c, ~g), list(pop_c, pop_g), control = list(maxit = 1000, epsilon = 1e-14))
# Post-stratification to c: a 40, b 60
ps <- postStratify(des, ~c, pop_c)
# Normalisation within c to its row counts (a 8, b 16), and of the whole
# sample to a total of 110
norm_n <- postStratify(des, ~c, data.frame(c = c("a", "b"), Freq = as.vector(table(d$c))))
ps110 <- postStratify(des, ~one, data.frame(one = 1, Freq = 110))
# Non-response adjustment within c (statuses st, every record kept): the
# respondents post-stratified to the weight of respondents and
# non-respondents of their class, ineligibles unchanged, non-respondents 0
resp <- d[d$st == "rr", ]
known <- aggregate(w ~ c, data = d[d$st %in% c("rr", "nr"), ], FUN = sum)
names(known)[2] <- "Freq"
nr_des <- postStratify(svydesign(ids = ~1, weights = ~w, data = resp), ~c, known)
nr <- ifelse(d$st == "in", d$w, 0)
nr[d$st == "rr"] <- weights(nr_des)

write.csv(data.frame(id = d$id, rake = weights(rk), ps = weights(ps), norm_n = weights(norm_n),
                     ps110 = weights(ps110), nr = nr),
          "weight_zero.csv", row.names = FALSE)
