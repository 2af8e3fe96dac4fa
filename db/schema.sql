-- The local door-lock database: the tables the door-lock interface reads and writes.
-- Runs unchanged on SQLite 3 and PostgreSQL. An installation ships Client.db made
-- from this file (the build does that), and a shared PostgreSQL database gets its
-- tables by running this file once with psql; the program itself creates only
-- T_RoomStay, in a database that lacks it.
--
-- Date-times are local wall-clock values to the second. SQLite keeps them as the text
-- "yyyy-mm-dd hh:mm:ss" (the declared type gives numeric affinity, which leaves that
-- text as it is); PostgreSQL as timestamp without time zone.

-- One row per room: the start time written on the room's current card, so that copies
-- of the card start at the same time.
CREATE TABLE T_Room (
  RoomNo text,
  LastCheckInTime timestamp
);

CREATE INDEX T_Room_RoomNo ON T_Room (RoomNo);

-- One row per stay whose keys were cut: the start written on the stay's cards, so that
-- a copy for the guest in the room now and one for a guest whose card was cut ahead
-- each start as their own stay's first card. StayKey tells the room's stays apart: the
-- reservation ("G#" and its id), else the arrival and departure days. The program
-- adds this table to a database made before it existed.
CREATE TABLE IF NOT EXISTS T_RoomStay (
  RoomNo text,
  StayKey text,
  RegisterId text,
  ArrivalDay timestamp,
  CheckOutTime timestamp,
  StartTime timestamp
);

-- One row per card issue attempt. The interface writes it, and reads it back only to
-- tell a PMS what a card it reads was issued for.
CREATE TABLE T_IssueCardRecord (
  RegisterId text,
  CardNo text,
  RoomNo text,
  CardType integer,
  LastCheckInTime timestamp,
  CheckInTime timestamp,
  CheckOutTime timestamp,
  IsCopy boolean,
  GuestName text,
  OpratingTime timestamp
);
