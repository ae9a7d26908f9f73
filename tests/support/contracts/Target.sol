// SPDX-License-Identifier: MIT
pragma solidity ^0.8.20;

// A contract for the chain tests: a call that changes state and one that is
// always refused.
contract Target {
    uint256 public pokes;

    function poke() external {
        pokes += 1;
    }

    function refuse() external pure {
        revert("refused by target");
    }
}
