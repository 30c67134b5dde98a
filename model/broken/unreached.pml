/* model/check must reject this model: a step that no search reaches. */
byte x;
bool bad;

active proctype p() {
  if
  :: x == 1 -> x = 2
  :: else
  fi
}

ltl never_bad { [] !bad }
