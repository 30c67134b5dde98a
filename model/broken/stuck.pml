/* model/check must reject this model: a process waits for ever, and the
   model's own check (init asserts, once nothing can move, that every
   process has ended) says so, under a claim, as in spool.pml. */
bool bad;
byte left = 1;

active proctype waiter() {
  bad == true; /* never */
  left--
}

init {
end_watch:
  timeout -> assert(left == 0)
}

ltl never_bad { [] !bad }
