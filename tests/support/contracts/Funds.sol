// SPDX-License-Identifier: MIT
pragma solidity ^0.8.20;

// A token and a credit account with a time-locked withdrawal, as small as the
// funds tests need.
contract TestToken {
    mapping(address => uint256) public balanceOf;
    mapping(address => mapping(address => uint256)) public allowance;

    function mint(address to, uint256 value) external {
        balanceOf[to] += value;
    }

    function approve(address spender, uint256 value) external returns (bool) {
        allowance[msg.sender][spender] = value;
        return true;
    }

    function transfer(address to, uint256 value) external returns (bool) {
        require(balanceOf[msg.sender] >= value, "balance");
        balanceOf[msg.sender] -= value;
        balanceOf[to] += value;
        return true;
    }

    function transferFrom(address from, address to, uint256 value) external returns (bool) {
        require(allowance[from][msg.sender] >= value, "allowance");
        require(balanceOf[from] >= value, "balance");
        allowance[from][msg.sender] -= value;
        balanceOf[from] -= value;
        balanceOf[to] += value;
        return true;
    }
}

contract CreditAccount {
    TestToken public immutable token;
    uint256 public immutable lockSeconds;
    mapping(address => uint256) public credit;
    mapping(address => uint256) public withdrawableAt;

    constructor(TestToken token_, uint256 lockSeconds_) {
        token = token_;
        lockSeconds = lockSeconds_;
    }

    function deposit(uint256 value) external {
        require(token.transferFrom(msg.sender, address(this), value), "transfer");
        credit[msg.sender] += value;
    }

    function initiateWithdrawal() external {
        require(credit[msg.sender] > 0, "no credit");
        withdrawableAt[msg.sender] = block.timestamp + lockSeconds;
    }

    function completeWithdrawal() external {
        uint256 at = withdrawableAt[msg.sender];
        require(at != 0 && block.timestamp >= at, "locked");
        uint256 value = credit[msg.sender];
        credit[msg.sender] = 0;
        withdrawableAt[msg.sender] = 0;
        require(token.transfer(msg.sender, value), "transfer");
    }
}
