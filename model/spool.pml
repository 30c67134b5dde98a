/*
 * The spool protocol of zel-hook, as a model for the SPIN model checker.
 *
 * Three hook processes and a companion share one spool directory. Each hook
 * is an event hook (or a permission request that passes through, which
 * publishes the same evt- name) or a permission hook, chosen freely at its
 * start. They all have the tool_use_id X, so event names collide, a second
 * request takes req-X-2.json and a third finds both names taken; the last
 * hook's request may instead have the id X-2, whose own name is the one the
 * retry of X takes, and whose retry is req-X-2-2.json.
 *
 * A hook makes the program's system calls in the program's order
 * (hook/spool/publish.cpp, hook/spool/quota.cpp, hook/spool/read.cpp,
 * hook/relay/*.cpp). A d_step holds at most one system call, plus the
 * bookkeeping that records what the call saw. Calls that change nothing
 * another process can see or that the model holds (reading standard input,
 * lstat of the spool's path, fstat, close, fsync, the clock, nanosleep)
 * stand as comments in their place: as steps they would only add states.
 * link and rename fail (ENOENT) when the temporary file is gone.
 *
 * Ends. SIGKILL may end a hook at any step. The program holds the ending
 * signals (TERM, INT, ...) from the start of main; before its first wait
 * (standard input that is not ready yet, or the poll for the response) it
 * installs handlers that end it quietly and lets the held signals in, and
 * from then on each publication blocks them from before the temporary file
 * is created until that file is named or removed. A signal that arrives
 * while they are held from the start ends the program at the poll, or not
 * at all (it exits 0 with the signal pending). The model takes the later
 * start of the wait, standard input not ready: a signal may end the hook
 * between publications and during the poll. Every point where the other
 * case ends a hook is among these, so both are covered. A hook is offered an
 * end before each step that changes the spool or its files; an end before a
 * step that only reads leaves the same files as an end at the choice before
 * it, so it is not offered again. Outside a publication an end is taken as
 * clean: there SIGKILL and a signal leave the same files.
 *
 * Temporary files. A temporary file's name carries its creator's process id
 * and a random part, so only its creator uses it. Its bytes become visible
 * to others only through the link or rename that names it, which carries
 * them into the spool as they were written. The companion removes one only
 * when its hook is gone (rule 5).
 *
 * The companion follows the rules of docs/protocol.md section 4. It takes
 * whatever work there is, in any order: it claims the waiting event under a
 * name no other claim takes, reads and removes each claimed event, reads
 * the counter, answers each waiting request that has no response (several
 * may be answered before any answer is removed), removes a request
 * unanswered once no hook can wait for it (rule 4), and after the grace
 * removes an answer's response, then its request. With -DANY_STOPS (or
 * -DSTOPS=N: at most N times) it may stop before any of its steps and start
 * again (rules 3, 5 and 14): what it knew only in memory is lost, its
 * private files stay.
 *
 * Scaled down: three hooks (-DSTARTED=2: two); the quota is 1 (-DQUOTA=0:
 * every hook after the first drops, so drops race on the counter); the
 * quota listing reads one entry at a time, in a fixed order
 * (-DLISTING_ANY_ORDER: in any order); the deadline of the response poll
 * is a free choice at each clock reading (-DPATIENT: no deadline, two
 * hooks, for the liveness claims; see there). The time a companion leaves
 * a hook to read its answer is a guard: it removes a response only once no
 * live hook polls for that name (a hook looks every 25 ms, the companion
 * waits seconds). Rule 4's 600 s is a guard too: no live hook holds that
 * request.
 *
 * Properties are the ltl blocks at the end; model/check checks each one by
 * name. Mutants of the program and careless companions are -D flags:
 *   NO_TEMP                 publish writes the final name directly
 *   RENAME_REQUEST          a request is published by rename, not by link
 *   NO_UNLINK               the temporary file is not removed on failure
 *   COUNTER_IN_PLACE        dropped is rewritten in place
 *   RETRY_WAITS_ON_ID       after taking req-X-2.json the hook polls res-X.json
 *   QUOTA_STOPS_EARLY       the listing stops one counted entry too soon
 *   SIGNAL_UNBLOCKED        ending signals stay deliverable while a
 *                           temporary file exists
 *   NO_EVENT                an event hook publishes nothing
 *   EVENT_BY_LINK           an event is published by link: a later event of
 *                           the same name is dropped, not put in place
 *   NO_RETRY                a request whose name is taken is not retried
 *   DROP_AT_QUOTA           the item is dropped when the count reaches the
 *                           quota, not when it passes it
 *   COUNT_RESPONSES         the quota listing counts res- names too
 *   NO_COUNTER              a drop does not raise the counter
 *   COUNTER_NOT_RAISED      a drop writes the value it read
 *   COUNTER_RAISED_TWICE    a drop writes the value it read plus two
 *   HOOK_REMOVES_RESPONSE   the hook removes the response it relayed
 *   NEVER_LOOKS             the hook never opens the response
 *   LEAVE_RESPONSE          the companion never removes a response
 *   REMOVE_REQUEST_ON_READ  the companion removes a request once read
 *   REQUEST_BEFORE_RESPONSE the companion removes the request, then the
 *                           response
 *   HOOK_STALLS             the companion removes an answer before the hook
 *                           has looked (a hook stopped, SIGSTOP or SIGTSTP,
 *                           for longer than the companion waits)
 *   KEEP_REQUEST_WHILE_WAITED  the companion also keeps each request until
 *                           no live hook holds it (a configuration, not a
 *                           mutant)
 *   RULE4_UNGUARDED         the companion removes unanswered requests
 *                           whatever their age
 *   DELETE_EVENT_BY_NAME    the companion reads an event, then removes it
 *                           by its evt- name, without claiming it
 *   FIXED_PRIVATE_NAME      the companion claims every event under one
 *                           private name
 *   RULE5_BY_AGE            the companion removes a temporary file of a
 *                           live hook (the old rule 5: any such file older
 *                           than 60 s, which a stopped hook may own)
 */

#define HOOKS 3
/* The hooks started: three, two in the liveness variant (see there); the
   arrays keep room for three. */
#if !defined(STARTED) && defined(PATIENT)
#define STARTED 2
#endif
#ifndef STARTED
#define STARTED 3
#endif
#ifndef QUOTA
#define QUOTA 1
#endif
/* The companion's stops (see there): none in the safety searches, but with
   RULE5_BY_AGE, whose fault shows at a start-up; one in the liveness
   variant. */
#if !defined(STOPS) && (defined(RULE5_BY_AGE) || defined(FIXED_PRIVATE_NAME) || defined(PATIENT))
#define STOPS 1
#endif
#ifndef STOPS
#define STOPS 0
#endif

/* Names in the spool directory. */
#define EVT 0     /* evt-PreToolUse-X.json: every event hook writes this name */
#define REQ 1     /* req-X.json */
#define REQ2 2    /* req-X-2.json */
#define REQ22 3   /* req-X-2-2.json */
#define RES 4     /* res-X.json */
#define RES2 5    /* res-X-2.json */
#define RES22 6   /* res-X-2-2.json */
#define DROPPED 7 /* the counter */
#define NAMES 8
#define NONE 255
#define RESPONSE_TO(name) ((name) + 3) /* res-... for req-... */

/* Outcomes of a publication. */
#define WRITTEN 1
#define EXISTS 2
#define FAILED 3 /* the write failed: disk full, file-size limit */
#define GONE 4   /* link or rename: the temporary file was gone (ENOENT) */

/* Files. Each is created once: hook h's k-th temporary file, or the
   companion's answer to the request that holds `request` (h + 1 of the
   hook that wrote it). 0 stands for no file. */
#define FILE_OF(h, k) (1 + 2 * (h) + (k))
#define ANSWER_FILE(request) (1 + 2 * HOOKS + (request))
#define FILES (2 + 3 * HOOKS)

byte dir[NAMES];         /* the file each name holds */
bool whole[FILES];       /* every byte of the file has been written */
byte data[FILES];        /* event or request: h + 1 of the hook that wrote it;
                            response: the data of the request it answers;
                            counter: its value */
byte written_for[FILES]; /* response: the res- name the companion wrote it for */
bool tmp[2 * HOOKS];     /* hook h's k-th temporary name exists (2h + k) */
byte claimed[HOOKS];     /* the companion's private names for claimed events */

/* Bookkeeping for the properties. No process acts on it, except for the
   companion's guards (see above). */
byte running;        /* hooks started and not yet ended */
byte live;           /* bit h: hook h has started and not ended */
byte peak;           /* the most hooks ever running at once */
byte holders[3];     /* live hooks that published req-X, req-X-2, req-X-2-2 */
byte polling[3];     /* live hooks that poll res-X, res-X-2, res-X-2-2 */
byte drops;          /* hooks that decided to drop their item */
bool read_by_companion[FILES]; /* an event the companion has read */
bool partial_read;   /* a reader found a partial file under a final name */
bool replaced;       /* a request file was replaced */
bool wrong_name;     /* a hook relayed a response written for another name */
bool foreign_answer; /* a hook relayed the answer to another hook's request */
bool torn_counter;   /* a reader found a partial counter */
bool temporary_left; /* a hook ended, and not by SIGKILL, leaving a temporary file */
bool unpublished;    /* an event hook ended, not killed, not dropped, its
                        write whole, and had not published its event */
bool event_lost;     /* an event left the spool unread, not replaced by a
                        later one of its name */
bool gave_up;        /* a hook gave up on a taken request name without
                        trying it with -2 */
bool dropped_under;  /* a hook dropped its item although at most QUOTA
                        entries existed while it listed the spool */
bool uncounted;      /* a drop that wrote its counter left none, or 0 */
bool removed_foreign;/* a hook removed a file it had not created */
/* Counted in the liveness variant only (-DPATIENT): */
byte ended;          /* hooks that have ended */
byte kills;          /* hooks ended by SIGKILL or by a signal */
byte restarts;       /* of the companion */

#define ENTRIES ((dir[EVT] != 0) + (dir[REQ] != 0) + (dir[REQ2] != 0) + (dir[REQ22] != 0))
#define ENTRY_SET ((dir[EVT] != 0) | (dir[REQ] != 0) << 1 | (dir[REQ2] != 0) << 2 | (dir[REQ22] != 0) << 3)
#define SET_SIZE(s) (((s) & 1) + ((s) >> 1 & 1) + ((s) >> 2 & 1) + ((s) >> 3 & 1))
#define TMP(k) tmp[2 * h + (k)]

#if defined(NO_TEMP)
#define IN_PLACE(target) true
#elif defined(COUNTER_IN_PLACE)
#define IN_PLACE(target) ((target) == DROPPED)
#else
#define IN_PLACE(target) false
#endif

#ifdef RENAME_REQUEST
#define EXCLUSIVE false
#else
#define EXCLUSIVE true
#endif

#ifdef EVENT_BY_LINK
#define EVENT_EXCLUSIVE true
#else
#define EVENT_EXCLUSIVE false
#endif

#ifdef RETRY_WAITS_ON_ID
#define POLLED(name) RESPONSE_TO(first)
#else
#define POLLED(name) RESPONSE_TO(name)
#endif

/* The liveness variant bounds the ends a hook may meet (see the claims). */
#ifdef PATIENT
#define MAY_END (kills < 1)
#define COUNT_END kills++
#else
#define MAY_END true
#define COUNT_END skip
#endif

/* A step of a hook, with the ends it may meet just before it: SIGKILL
   while the ending signals are blocked, a clean end otherwise. */
#define STEP(call) \
  if \
  :: call \
  :: MAY_END && blocked -> goto killed \
  :: MAY_END && !blocked -> goto signalled \
  fi

/* A request name taken: the hook holds it and will poll for its answer. */
#define TAKE(name) \
  if \
  :: name >= REQ && name <= REQ22 -> \
    q = name; \
    r = POLLED(name); \
    holders[q - REQ]++; \
    polling[r - RES]++ \
  :: else \
  fi

/* One readdir of the quota listing, which records the entries that exist
   (for the property). The listing stops once the count passes the quota
   (QUOTA_STOPS_EARLY: once it reaches it). */
#ifdef QUOTA_STOPS_EARLY
#define LISTED_ENOUGH (count >= QUOTA)
#else
#define LISTED_ENOUGH (count > QUOTA)
#endif
#ifdef DROP_AT_QUOTA
#define OVER_QUOTA (count >= QUOTA)
#else
#define OVER_QUOTA (count > QUOTA)
#endif
#define READDIR(name) \
  d_step { \
    existed = existed | ENTRY_SET; \
    if \
    :: LISTED_ENOUGH \
    :: else -> \
      if \
      :: dir[name] != 0 -> count++ \
      :: else \
      fi \
    fi \
  }

/* publishPieces: `value` written to a fresh temporary file, synced, then
   named `target` by link (exclusive: only if the name is free) or rename
   (replacing it), the temporary name removed. Sets outcome. The ending
   signals are blocked from before the temporary file is created until it
   is named or removed. The mutants that write in place open the final name
   itself and write there. */
inline publish(target, exclusive, k, value) {
  tried = target;
  if
  :: IN_PLACE(target) ->
    /* open(target, O_WRONLY | O_CREAT | (exclusive ? O_EXCL : O_TRUNC)) */
    STEP(d_step {
      if
      :: exclusive && dir[target] != 0 -> outcome = EXISTS
      :: else ->
        if
        :: dir[target] == 0 -> dir[target] = FILE_OF(h, k)
        :: else
        fi;
        fd = dir[target];
        whole[fd] = false;
        outcome = WRITTEN;
        if
        :: exclusive -> TAKE(target)
        :: else
        fi
      fi
    });
    if
    :: outcome == WRITTEN ->
      STEP(d_step { data[fd] = value; whole[fd] = true }); /* write */
      /* fsync */
      fd = 0 /* close */
    :: else
    fi
  :: else ->
#ifndef SIGNAL_UNBLOCKED
    blocked = true; /* sigprocmask(SIG_BLOCK, the ending signals) */
#endif
    STEP(TMP(k) = true); /* open(temporary, O_CREAT | O_EXCL | O_NOFOLLOW) */
    if
    :: wrote = true  /* write: every byte */
    :: wrote = false /* write fails: disk full, file-size limit */
    fi;
    if
    :: wrote ->
      /* fsync */
      /* close */
      if
      :: exclusive ->
        /* link(temporary, target): EEXIST when the name is taken */
        STEP(d_step {
          if
          :: !TMP(k) -> outcome = GONE
          :: TMP(k) && dir[target] == 0 ->
            dir[target] = FILE_OF(h, k);
            data[FILE_OF(h, k)] = value;
            whole[FILE_OF(h, k)] = wrote;
            outcome = WRITTEN;
            TAKE(target)
          :: TMP(k) && dir[target] != 0 -> outcome = EXISTS
          fi
        });
#ifdef NO_UNLINK
        if
        :: outcome == WRITTEN -> STEP(TMP(k) = false) /* unlink(temporary) */
        :: else
        fi
#else
        STEP(TMP(k) = false) /* unlink(temporary) */
#endif
      :: else ->
        /* rename(temporary, target): replaces whatever the name held */
        STEP(d_step {
          if
          :: !TMP(k) -> outcome = GONE
          :: else ->
            if
            :: target >= REQ && target <= REQ22 ->
              replaced = replaced || dir[target] != 0;
              TAKE(target)
            :: else
            fi;
            dir[target] = FILE_OF(h, k);
            data[FILE_OF(h, k)] = value;
            whole[FILE_OF(h, k)] = wrote;
            TMP(k) = false;
            outcome = WRITTEN
          fi
        });
        if
        :: outcome == GONE -> STEP(TMP(k) = false) /* unlink(temporary) */
        :: else
        fi
      fi
    :: else ->
      /* close */
#ifndef NO_UNLINK
      STEP(TMP(k) = false); /* unlink(temporary) */
#endif
      outcome = FAILED
    fi;
    blocked = false /* sigprocmask(SIG_SETMASK): a pending signal ends the hook here */
  fi
}

/* A hook that ends: the bookkeeping forgets it, and its variables are reset
   so that ended hooks do not multiply the states. Its temporary files stay
   (after SIGKILL, the companion removes them). */
#define RELEASE \
  running--; \
  live = live & ~(1 << h); \
  if \
  :: q != NONE -> holders[q - REQ]--; polling[r - RES]-- \
  :: else \
  fi; \
  q = NONE; r = NONE; fd = 0; value = 0; count = 0; outcome = 0; existed = 0; \
  event = false; first = 0; blocked = false; wrote = false; tried = 0

proctype hook(byte h) {
  bool event;        /* an event hook; else a permission hook */
  bool blocked;      /* the ending signals are blocked */
  bool wrote;        /* the last write to a temporary file took every byte */
  byte outcome;      /* of the last publication */
  byte tried;        /* the name the last publication tried */
  byte count;        /* of the quota listing */
  byte existed;      /* the evt- and req- names that existed during the listing */
  byte listed;       /* LISTING_ANY_ORDER: the names the listing returned */
  byte fd;           /* the file open */
  byte value;        /* what was read */
  byte first;        /* a permission hook's req-ID.json */
  byte q = NONE;     /* the request name this hook took */
  byte r = NONE;     /* the response name it polls */

  d_step {
    running++;
    live = live | 1 << h;
    if
    :: running > peak -> peak = running
    :: else
    fi
  };
  if
  :: event = true
  :: first = REQ
  :: h == STARTED - 1 -> first = REQ2
  fi;
  /* read the payload from standard input (the handlers go in first) */
  /* lstat the way to the spool directory */

  /* The quota: count the evt- and req- entries, one readdir at a time. */
  /* open the directory */
#ifdef LISTING_ANY_ORDER
  do
  :: LISTED_ENOUGH || listed == 15 -> break
  :: else ->
    if
    :: !(listed & 1) -> listed = listed | 1; READDIR(EVT)
    :: !(listed & 2) -> listed = listed | 2; READDIR(REQ)
    :: !(listed & 4) -> listed = listed | 4; READDIR(REQ2)
    :: !(listed & 8) -> listed = listed | 8; READDIR(REQ22)
    fi
  od;
  listed = 0;
#else
  READDIR(EVT);
  READDIR(REQ);
  READDIR(REQ2);
  READDIR(REQ22);
#endif
#ifdef COUNT_RESPONSES
  READDIR(RES);
  READDIR(RES2);
  READDIR(RES22);
#endif
  /* closedir */
  if
  :: OVER_QUOTA ->
    /* Dropped: read the counter, then replace it with one more. */
    d_step {
      drops++;
      if
      :: SET_SIZE(existed) <= QUOTA -> dropped_under = true
      :: else
      fi;
      count = 0;
      existed = 0
    };
#ifndef NO_COUNTER
    fd = dir[DROPPED]; /* open(O_NOFOLLOW | O_NONBLOCK); 0 when missing */
    if
    :: fd != 0 ->
      /* fstat: a regular file of the user */
      d_step {
        if
        :: whole[fd] -> value = data[fd]
        :: else -> torn_counter = true; value = 0
        fi;
        fd = 0
      } /* read, then close */
    :: else -> value = 0
    fi;
#if defined(COUNTER_RAISED_TWICE)
    value = value + 2;
#elif !defined(COUNTER_NOT_RAISED)
    value++;
#endif
    publish(DROPPED, false, 0, value);
#endif
    d_step {
      if
      :: outcome != FAILED && (dir[DROPPED] == 0 || data[dir[DROPPED]] == 0) -> uncounted = true
      :: else
      fi
    };
    goto done
  :: else -> count = 0; existed = 0
  fi;

  if
  :: event ->
#ifndef NO_EVENT
    publish(EVT, EVENT_EXCLUSIVE, 0, h + 1);
#endif
    d_step {
      if
      :: outcome != WRITTEN && outcome != FAILED -> unpublished = true
      :: else
      fi
    };
    goto done
  :: else
  fi;

  /* A request: req-ID.json if free, else req-ID-2.json if free, else
     nothing. */
  publish(first, EXCLUSIVE, 0, h + 1);
#ifndef NO_RETRY
  if
  :: outcome == EXISTS -> publish(first + 1, EXCLUSIVE, 1, h + 1)
  :: else
  fi;
#endif
  if
  :: outcome != WRITTEN ->
    d_step {
      if
      :: outcome == EXISTS && tried != first + 1 -> gave_up = true
      :: else
      fi;
      tried = 0
    };
    goto done
  :: else -> tried = 0
  fi;

  /* The poll: read the clock, and end past the deadline; else try to open
     the response; if it is not there, sleep and try again. From here on
     an ending signal ends the hook. */
poll:
  if
#ifdef PATIENT
  :: MAY_END -> goto signalled /* a signal */
#else
  :: goto done /* clock_gettime: the deadline has passed (or a signal) */
#endif
#ifdef NEVER_LOOKS
  :: fd = 0
#else
  :: fd = dir[r] /* clock_gettime, then open(O_NOFOLLOW | O_NONBLOCK) */
#endif
  fi;
  if
  :: fd != 0 ->
    /* fstat: a regular file of the user */
    d_step {
      if
      :: !whole[fd] -> partial_read = true
      :: else
      fi;
      value = fd;
      fd = 0
    }; /* read, then close */
    d_step {
      if
      :: written_for[value] != RESPONSE_TO(q) -> wrong_name = true
      :: else
      fi;
      if
      :: data[value] != h + 1 -> foreign_answer = true
      :: else
      fi
    }; /* write the response to standard output */
#ifdef HOOK_REMOVES_RESPONSE
    d_step {
      if
      :: dir[r] != 0 && dir[r] != FILE_OF(h, 0) && dir[r] != FILE_OF(h, 1) -> removed_foreign = true
      :: else
      fi;
      dir[r] = 0
    }; /* unlink(response) */
#endif
    goto done
  :: else ->
    /* nanosleep */
    goto poll
  fi;

signalled:
#ifdef PATIENT
  kills++;
#endif
done:
  atomic {
    if
    :: TMP(0) || TMP(1) -> temporary_left = true
    :: else
    fi;
#ifdef PATIENT
    ended++;
#endif
    RELEASE
  };
  goto finished;
killed:
  atomic {
#if STOPS == 0 && !defined(ANY_STOPS)
    /* No companion start-up would remove them. */
    TMP(0) = false;
    TMP(1) = false;
#endif
#ifdef PATIENT
    kills++;
    ended++;
#endif
    RELEASE
  };
finished:
  skip
}

/* The companion may stop before any of its steps and start again: with
   ANY_STOPS any number of times, else at most STOPS times (none by
   default; once in the liveness variant, since weak fairness does not rule
   out a companion that restarts for ever, and once for the two mutants
   whose fault shows at a start-up). What it held in memory is lost; its
   private files stay. */
#ifdef ANY_STOPS
#define MAY_STOP true
#define COUNT_STOP skip
#else
#define MAY_STOP (restarts < STOPS)
#define COUNT_STOP restarts++
#endif
#define C(call) \
  if \
  :: call \
  :: MAY_STOP -> goto stopped \
  fi

#define BIT(q) (1 << ((q) - REQ))

/* Rule 6: a private name for a claim, one that no other claim has. */
#ifdef FIXED_PRIVATE_NAME
#define PRIVATE_NAME s = 0
#else
#define PRIVATE_NAME \
  if \
  :: claimed[0] == 0 -> s = 0 \
  :: claimed[0] != 0 && claimed[1] == 0 -> s = 1 \
  :: claimed[0] != 0 && claimed[1] != 0 -> s = 2 \
  fi
#endif

/* Rule 3 for one res- name. */
#define STRAY(name) \
  if \
  :: dir[name] != 0 && dir[name - 3] == 0 -> dir[name] = 0 \
  :: else \
  fi

/* Rule 5 for one temporary name: removed once its hook is gone. */
#ifdef RULE5_BY_AGE
#define SWEEP(i) tmp[i] = false
#else
#define SWEEP(i) \
  if \
  :: !(live >> ((i) / 2) & 1) -> tmp[i] = false \
  :: else \
  fi
#endif

/* Rule 6, continued: the claimed event under private name s is read, then
   removed. */
#define READ_CLAIMED \
  C(d_step { \
    if \
    :: !whole[claimed[s]] -> partial_read = true \
    :: else \
    fi; \
    read_by_companion[claimed[s]] = true \
  }); /* open, read, close */ \
  C(d_step { read_by_companion[claimed[s]] = false; claimed[s] = 0; s = 0 }) /* unlink(private name) */

/* Rules 10, 11 and 12: the request q, open, is read and, while its file is
   still there, answered in one step. */
#ifdef REMOVE_REQUEST_ON_READ
#define REMOVE_ON_READ true
#define REMOVED_ON_READ C(dir[q] = 0); /* unlink(request) at once */
#else
#define REMOVE_ON_READ false
#define REMOVED_ON_READ
#endif
#define ANSWER \
  C(d_step { \
    if \
    :: !whole[fd] -> partial_read = true \
    :: else \
    fi; \
    got = data[fd]; \
    fd = 0 \
  }); /* read, then close */ \
  REMOVED_ON_READ \
  /* stat: is the request still there? */ \
  C(d_step { \
    if \
    :: dir[q] == 0 && !REMOVE_ON_READ -> skip \
    :: else -> \
      dir[RESPONSE_TO(q)] = ANSWER_FILE(got); \
      data[ANSWER_FILE(got)] = got; \
      written_for[ANSWER_FILE(got)] = RESPONSE_TO(q); \
      whole[ANSWER_FILE(got)] = true \
    fi; \
    got = 0; \
    q = 0 \
  }) /* open(private temporary), write, close, rename(it, response) */

/* Rule 13 for the answered request q: after the grace, the response, then
   the request. */
#ifdef HOOK_STALLS
#define GRACE
#else
/* Seconds pass: every hook that polls this name has read it or ended. */
#define GRACE C(polling[RESPONSE_TO(q) - RES] == 0);
#endif
#ifdef KEEP_REQUEST_WHILE_WAITED
/* The request stays until no hook can be waiting for its answer. */
#define KEEP C(holders[q - REQ] == 0);
#else
#define KEEP
#endif
#if defined(REQUEST_BEFORE_RESPONSE)
#define CLEAR GRACE C(dir[q] = 0); C(d_step { dir[RESPONSE_TO(q)] = 0; q = 0 })
#elif defined(LEAVE_RESPONSE)
#define CLEAR GRACE KEEP C(d_step { dir[q] = 0; q = 0 })
#elif defined(REMOVE_REQUEST_ON_READ)
#define CLEAR GRACE C(d_step { dir[RESPONSE_TO(q)] = 0; q = 0 })
#else
#define CLEAR GRACE C(dir[RESPONSE_TO(q)] = 0); KEEP C(d_step { dir[q] = 0; q = 0 })
#endif

/* A request that waits for its answer, and one answered (the response
   beside it: in this run, or before a stop, rule 14). */
#define UNANSWERED(q) (dir[q] != 0 && dir[RESPONSE_TO(q)] == 0)
#ifdef REMOVE_REQUEST_ON_READ
#define ANSWERED(q) (dir[RESPONSE_TO(q)] != 0)
#else
#define ANSWERED(q) (dir[q] != 0 && dir[RESPONSE_TO(q)] != 0)
#endif

/* Rule 4: a request that no hook can wait for any more (older than 600 s)
   is removed unanswered. */
#ifdef RULE4_UNGUARDED
#define STALE(q) UNANSWERED(q)
#else
#define STALE(q) (UNANSWERED(q) && holders[q - REQ] == 0)
#endif

/* The companion, as docs/protocol.md tells one to behave: a loop that
   takes whatever work there is, in any order, so that several requests may
   be answered before any answer is removed. Its private files are the
   claimed events (`claimed`, which outlives a stop) and its answer being
   written (inside one step here: after a stop, rule 5 removes it). */
active proctype companion() {
  byte fd;
  byte got; /* the request read */
  byte q;   /* its name */
  byte s;   /* a private name */

end:
  do
  :: MAY_STOP -> goto stopped
#ifdef DELETE_EVENT_BY_NAME
  :: d_step { dir[EVT] != 0; fd = dir[EVT] }; /* open(event) */
    C(d_step {
      if
      :: !whole[fd] -> partial_read = true
      :: else
      fi;
      read_by_companion[fd] = true;
      fd = 0
    }); /* read, then close */
    C(d_step {
      event_lost = event_lost || (dir[EVT] != 0 && !read_by_companion[dir[EVT]]);
      read_by_companion[dir[EVT]] = false;
      dir[EVT] = 0
    }) /* unlink(event) */
#else
  /* Rule 6: claim, then read, then remove. */
  :: d_step {
      dir[EVT] != 0;
      PRIVATE_NAME;
      event_lost = event_lost || (claimed[s] != 0 && !read_by_companion[claimed[s]]);
      claimed[s] = dir[EVT];
      dir[EVT] = 0;
      s = 0
    } /* rename(event, a private name of its own) */
  :: d_step { claimed[0] != 0; s = 0 }; READ_CLAIMED
  :: d_step { claimed[1] != 0; s = 1 }; READ_CLAIMED
  :: d_step { claimed[2] != 0; s = 2 }; READ_CLAIMED
#endif
#ifndef PATIENT
  /* The counter (left out where the companion must make progress: it may
     be read any number of times). */
  :: d_step { dir[DROPPED] != 0; fd = dir[DROPPED] }; /* open */
    C(d_step {
      if
      :: !whole[fd] -> torn_counter = true
      :: else
      fi;
      fd = 0
    }) /* read, then close */
#endif
  :: d_step { STALE(REQ); dir[REQ] = 0 }     /* unlink(request) */
  :: d_step { STALE(REQ2); dir[REQ2] = 0 }   /* unlink(request) */
  :: d_step { STALE(REQ22); dir[REQ22] = 0 } /* unlink(request) */
  :: d_step { UNANSWERED(REQ); q = REQ; fd = dir[q] }; ANSWER     /* open */
  :: d_step { UNANSWERED(REQ2); q = REQ2; fd = dir[q] }; ANSWER   /* open */
  :: d_step { UNANSWERED(REQ22); q = REQ22; fd = dir[q] }; ANSWER /* open */
  :: d_step { ANSWERED(REQ); q = REQ }; CLEAR
  :: d_step { ANSWERED(REQ2); q = REQ2 }; CLEAR
  :: d_step { ANSWERED(REQ22); q = REQ22 }; CLEAR
  od;

  /* A stop, then the start-up: rule 3, a response whose request is gone;
     rule 5, the temporary files of hooks that are gone. No live hook looks
     at any of these names, so their removals are taken as one step. (At
     the first start there is nothing to remove.) */
stopped:
  atomic {
    COUNT_STOP; fd = 0; got = 0; q = 0; s = 0;
    STRAY(RES); STRAY(RES2); STRAY(RES22);
    SWEEP(0); SWEEP(1); SWEEP(2); SWEEP(3); SWEEP(4); SWEEP(5)
  };
  goto end
} /* The companion runs for ever: this end is never reached. */

init {
  atomic {
    run hook(0);
    run hook(1);
#if STARTED == 3
    run hook(2)
#endif
  }
}

/* Each property once, as a formula: the claims below, and `safety`, all of
   them at once for the further configurations. */

/* 1. No reader, the companion or a hook, opens a final name and finds a
   partial file: events, requests and responses are read whole. */
#define WHOLE_FILES (!partial_read)

/* 2. A request file is never replaced, and no two live hooks ever hold the
   same request name. */
#define REQUESTS_UNIQUE (!replaced && holders[0] <= 1 && holders[1] <= 1 && holders[2] <= 1)

/* 3. A permission hook relays only a response that the companion wrote for
   the name of the request that hook published. */
#define ANSWER_FOR_NAME (!wrong_name)

/* 3, stronger: a permission hook relays only the answer to its own request.
   This rests on the companion's rules as well as on the program. */
#define OWN_ANSWER (!foreign_answer)

/* 4. The waiting entries (evt- and req- names) exceed the quota by at most
   the number of hooks that ran at once. */
#define QUOTA_BOUND (ENTRIES <= QUOTA + peak)

/* 5. Whoever reads the counter finds a whole number that a hook wrote. */
#define COUNTER_WHOLE (!torn_counter)

/* 6. A hook that ends, and not by SIGKILL, leaves no temporary file. */
#define NO_TEMPORARY_LEFT (!temporary_left)

/* 7. An event hook that is not killed, not dropped and whose write does not
   fail publishes its event. */
#define EVENT_PUBLISHED (!unpublished)

/* 8. A waiting event leaves the spool only when the companion claims it or
   a later event of its name replaces it; a claimed event is read before
   its private name goes. */
#define EVENTS_KEPT (!event_lost)

/* 9. A request whose name is taken is tried under -2 before the hook gives
   up. */
#define RETRY_TAKEN (!gave_up)

/* 10. Nothing is dropped while the spool is under its quota: a hook drops
   only when more than QUOTA evt- and req- entries existed while it listed
   the spool. */
#define DROP_JUSTIFIED (!dropped_under)

/* 11. Every drop whose write does not fail leaves a counter of at least 1,
   and the counter never exceeds the drops. */
#define COUNTER_COUNTS (!uncounted && (dir[DROPPED] == 0 || data[dir[DROPPED]] <= drops))

/* 12. The hook never removes a file it did not create. */
#define HOOK_REMOVES_OWN (!removed_foreign)

ltl whole_files { [] WHOLE_FILES }
ltl requests_unique { [] REQUESTS_UNIQUE }
ltl answer_for_name { [] ANSWER_FOR_NAME }
ltl own_answer { [] OWN_ANSWER }
ltl quota { [] QUOTA_BOUND }
ltl counter_whole { [] COUNTER_WHOLE }
ltl no_temporary_left { [] NO_TEMPORARY_LEFT }
ltl event_published { [] EVENT_PUBLISHED }
ltl events_kept { [] EVENTS_KEPT }
ltl retry_taken { [] RETRY_TAKEN }
ltl drop_justified { [] DROP_JUSTIFIED }
ltl counter_counts { [] COUNTER_COUNTS }
ltl hook_removes_own { [] HOOK_REMOVES_OWN }
ltl safety { [] (WHOLE_FILES && REQUESTS_UNIQUE && ANSWER_FOR_NAME && OWN_ANSWER &&
                 QUOTA_BOUND && COUNTER_WHOLE && NO_TEMPORARY_LEFT && EVENT_PUBLISHED &&
                 EVENTS_KEPT && RETRY_TAKEN && DROP_JUSTIFIED && COUNTER_COUNTS &&
                 HOOK_REMOVES_OWN) }

/* Liveness, in the variant with patient hooks (-DPATIENT: no deadline, two
   hooks), under weak fairness: a process that can always move, moves.
   There the companion restarts at most once, since weak fairness does not
   rule out a companion that restarts for ever and so answers nothing; at
   most one hook meets an end (SIGKILL or a signal), which keeps the search
   small; and the companion does not read the counter, which it could do
   for ever. */

/* 13. Every hook ends. */
ltl every_hook_ends { <> (ended == STARTED) }

/* 14. A hook that published its request relays an answer, unless it is
   killed: whenever a hook polls, a time comes when none does. */
ltl request_answered { [] ((polling[0] + polling[1] + polling[2] > 0) ->
                           <> (polling[0] + polling[1] + polling[2] == 0)) }
